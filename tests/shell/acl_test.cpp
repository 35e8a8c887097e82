/*
 * Checks how the shell's Authority resolves a command against access grants: by exact command key,
 * by whether the page is local or remote, and by window or web-view label patterns. A fixture
 * table holds local grants limited by window or by web view, a remote grant limited by URL
 * pattern, and a pair of identical grants. A table of cases then calls resolve with each command,
 * window, web view and origin, and compares the number of grants kept and the scope reference of
 * the first one.
 */
#include <gtest/gtest.h>

#include "shell/acl.hpp"

namespace tarnwick::shell {
namespace {

using base::GlobPattern;
using base::Url;

// The compile result is dereferenced unchecked, so every pattern text given here must compile.
GlobPattern glob(const char* text) { return *GlobPattern::compile(text); }

std::vector<GlobPattern> globs(std::initializer_list<const char*> texts) {
    std::vector<GlobPattern> out;
    for (const char* t : texts) out.push_back(glob(t));
    return out;
}

// Url::parse is dereferenced the same way, so the URL text must parse.
Origin remote(const char* url) { return OriginRemote{*Url::parse(url)}; }

// A small table with every kind of grant: local in some windows, local in one web view, remote by URL.
std::unique_ptr<Authority> fixture_authority() {
    AccessGrants grants;
    // Admits a local page whose window label matches main or tool-*; there are no web-view
    // patterns and no scope reference.
    grants.allowed["plugin:window|title"] = {
        CommandGrant{ExecutionContextLocal{}, globs({"main", "tool-*"}), {}, std::nullopt},
    };
    // The first grant matches on web-view label panel and carries scope 7; the second admits
    // remote pages whose URL matches the pattern, in any window.
    grants.allowed["plugin:event|listen"] = {
        CommandGrant{ExecutionContextLocal{}, {}, globs({"panel"}), 7},
        CommandGrant{ExecutionContextRemote{glob("https://*.tarnwick.example/*")}, globs({"*"}), {}, std::nullopt},
    };
    // Two identical entries: resolve keeps both rather than merging them, so the case expects two.
    grants.allowed["plugin:path|join"] = {
        CommandGrant{ExecutionContextLocal{}, globs({"*"}), {}, std::nullopt},
        CommandGrant{ExecutionContextLocal{}, globs({"*"}), {}, std::nullopt},
    };
    return shell_authority_new({}, std::move(grants));
}

TEST(Authority, keeps_only_grants_whose_context_and_labels_match) {
    const auto authority = fixture_authority();
    // A grant applies when either its window patterns or its web-view patterns match: window
    // "nowhere" matches nothing, yet web view panel admits.
    const struct {
        const char* name;
        const char* command;
        const char* window;
        const char* webview;
        Origin origin;
        // Zero means resolve returns no value at all, not an empty list.
        std::size_t kept;  // 0: none
        std::optional<std::uint64_t> first_scope;
    } cases[] = {
        {"local page in a listed window", "plugin:window|title", "main", "main", OriginLocal{}, 1, std::nullopt},
        {"window pattern with a star", "plugin:window|title", "tool-7", "x", OriginLocal{}, 1, std::nullopt},
        {"window not listed", "plugin:window|title", "other", "main", OriginLocal{}, 0, std::nullopt},
        {"local grant never admits a remote page", "plugin:window|title", "main", "main",
         remote("http://127.0.0.1:8100/"), 0, std::nullopt},
        {"web-view pattern alone admits", "plugin:event|listen", "nowhere", "panel", OriginLocal{}, 1, 7},
        {"remote grant for a matching URL", "plugin:event|listen", "main", "main",
         remote("https://app.tarnwick.example/page"), 1, std::nullopt},
        {"remote grant for another URL", "plugin:event|listen", "main", "main", remote("https://evil.example/page"), 0,
         std::nullopt},
        {"remote grant never admits a local page", "plugin:event|listen", "main", "main", OriginLocal{}, 0,
         std::nullopt},
        {"both identical grants are kept", "plugin:path|join", "any", "any", OriginLocal{}, 2, std::nullopt},
        {"absent key", "plugin:path|split", "main", "main", OriginLocal{}, 0, std::nullopt},
        {"key differing in case", "plugin:Path|join", "main", "main", OriginLocal{}, 0, std::nullopt},
        {"key with a trailing blank", "plugin:path|join ", "main", "main", OriginLocal{}, 0, std::nullopt},
        {"prefix of a key", "plugin:path|joi", "main", "main", OriginLocal{}, 0, std::nullopt},
    };
    // Key lookup is exact, so a different case, a trailing blank or a prefix of a key all miss.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto grants = authority->resolve(c.command, c.window, c.webview, c.origin);
        if (c.kept == 0) {
            EXPECT_FALSE(grants.has_value());
            continue;
        }
        ASSERT_TRUE(grants.has_value());
        EXPECT_EQ(grants->size(), c.kept);
        // Only the first kept grant's scope is checked, and it is 7 only in the panel case.
        EXPECT_EQ(grants->front().scope_ref, c.first_scope);
    }
}

}  // namespace
}  // namespace tarnwick::shell
