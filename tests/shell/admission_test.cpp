/*
 * These tests check the admission rule by calling admit directly, bypassing the shell's request
 * path. The context is built once from the embedded assets and shared by the fixture's tests. The
 * same table of cases the end-to-end test posts through the shell is checked here for each
 * decision's kind and contents. Further tests check the log line of a dropped request, a request
 * whose body could not be read, command gating with hand-made grants, and how classify_origin
 * tells local pages from remote ones.
 */
#include <gtest/gtest.h>

#include "admission_cases.hpp"
#include "manifest/context_builder.hpp"
#include "shell/admission.hpp"

namespace tarnwick::shell {
namespace {

using base::GlobPattern;
using base::Url;

namespace ac = admission_cases;

// This fixed key plays the run's key: decide passes it to admit as the key to match, and each
// case's sent key is derived from it.
const std::string kRunKey = "5f0c2a9e71d84b3c9a6e0f1d2c3b4a59";

class Admission : public ::testing::Test {
protected:
    // SetUpTestSuite runs once for the whole fixture, so every test shares the static context_ and
    // none of them changes it.
    static void SetUpTestSuite() {
        std::optional<AppContext> slot;
        manifest::build_app_context(slot, manifest::embedded_assets());
        context_ = std::move(slot);
    }
    static admission::Decision decide(const std::string& url, const std::string& key, const std::string& command,
                                      const std::string& window = "main") {
        // The same window label fills both window fields, and std::nullopt means the request
        // carried no read error.
        return admit(AdmissionRequest{url, key, command, window, window, std::nullopt}, *context_->authority,
                     context_->config, kRunKey, ac::own_server);
    }
    static inline std::optional<AppContext> context_;
};

TEST_F(Admission, every_case_of_the_rule_with_the_compiled_grants) {
    for (const ac::Case& c : ac::kCases) {
        SCOPED_TRACE(c.name);
        // key_in_form turns kRunKey into the variant the case sends, for example its upper-case
        // form, so a case can expect a Drop for a key that differs from the run's key.
        const auto decision = decide(c.url, ac::key_in_form(kRunKey, c.key), c.command, c.window);
        switch (c.outcome) {
            case ac::Outcome::Drop: EXPECT_TRUE(std::holds_alternative<admission::Drop>(decision)); break;
            case ac::Outcome::Reject: {
                const auto* reject = std::get_if<admission::Reject>(&decision);
                ASSERT_NE(reject, nullptr);
                EXPECT_EQ(reject->text, c.text);
                break;
            }
            case ac::Outcome::ToPlugin: {
                const auto* to = std::get_if<admission::ToPlugin>(&decision);
                ASSERT_NE(to, nullptr);
                EXPECT_EQ(to->plugin, c.plugin);
                EXPECT_EQ(to->command, c.plugin_command);
                // A plug-in decision carries the grants that matched, and the case states how many
                // there must be.
                ASSERT_TRUE(to->grants.has_value());
                EXPECT_EQ(to->grants->size(), c.grants);
                break;
            }
            case ac::Outcome::ToApp: EXPECT_TRUE(std::holds_alternative<admission::ToApp>(decision)); break;
        }
    }
}

TEST_F(Admission, a_dropped_request_logs_one_line_that_shows_neither_key) {
    // Each entry pairs a sent key with how the log line must describe it: only its length in
    // bytes, or "an empty key", and never its text. The entry kRunKey plus a space is 32 + 1 = 33
    // bytes. "evil\nsecond line" is 4 + 1 + 11 = 16 bytes, so its newline never reaches the log.
    const struct {
        std::string key;
        std::string shown;
    } cases[] = {
        {"5F0C2A9E71D84B3C9A6E0F1D2C3B4A59", "the key it carried (32 bytes)"},
        {kRunKey + " ", "the key it carried (33 bytes)"},
        {"", "an empty key"},
        {"evil\nsecond line", "the key it carried (16 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The command contains a raw newline. The expected line shows it escaped as \n, so the
        // command cannot start a second, forged log line.
        const auto decision = decide(ac::kOwnPage, c.key, "list_servers\nforged line");
        const auto* drop = std::get_if<admission::Drop>(&decision);
        ASSERT_NE(drop, nullptr);
        EXPECT_EQ(drop->log_line, "Ignored a page request for \"list_servers\\nforged line\": " + c.shown +
                                      " did not match the request key of this run");
        for (const std::string& secret : {kRunKey, ac::key_in_form(kRunKey, ac::KeyForm::UpperCase)}) {
            EXPECT_EQ(drop->log_line.find(secret), std::string::npos);
        }
    }
}

TEST_F(Admission, an_unreadable_request_is_answered_with_its_reason_once_its_key_is_right) {
    // A request that arrives with a read error has no command, so the reason itself becomes the
    // answer.
    const std::optional<std::string> reason = "the page request cannot be read: it is not valid JSON";
    const std::string empty;
    const auto run = [&](const std::string& key, const char* url) {
        return admit(AdmissionRequest{url, key, empty, "main", "main", reason}, *context_->authority, context_->config,
                     kRunKey, ac::own_server);
    };
    // Whatever the page, nothing runs: the reason is the answer.
    for (const char* url : {ac::kOwnPage, ac::kLocalPage, "https://evil.example/"}) {
        SCOPED_TRACE(url);
        // Even a remote page gets the Reject, because nothing is run for an unreadable request.
        const auto answered = run(kRunKey, url);
        ASSERT_TRUE(std::holds_alternative<admission::Reject>(answered));
        EXPECT_EQ(std::get<admission::Reject>(answered).text, *reason);
    }
    // With a wrong key the request is dropped despite its read error, so the key is decided on
    // before the reason is used.
    EXPECT_TRUE(std::holds_alternative<admission::Drop>(run("", ac::kOwnPage)));
}

TEST_F(Admission, with_application_commands_gated_an_own_command_needs_a_grant) {
    AccessGrants grants;
    // With check_app_commands set, the page's own commands also need a grant in the authority
    // built below.
    grants.check_app_commands = true;
    grants.allowed["list_servers"].push_back(
        CommandGrant{ExecutionContextRemote{*GlobPattern::compile("http://127.0.0.1:*")}, {}, {}, std::nullopt});
    // The grant also names a window pattern, so only the window labelled main qualifies.
    grants.allowed["list_servers"].back().window_patterns.push_back(*GlobPattern::compile("main"));
    const auto authority = shell_authority_new({}, std::move(grants));
    const auto run = [&](const char* command, const char* window) {
        return admit(AdmissionRequest{ac::kOwnPage, kRunKey, command, window, window, std::nullopt}, *authority,
                     context_->config, kRunKey, ac::own_server);
    };
    const auto granted = run("list_servers", "main");
    ASSERT_TRUE(std::holds_alternative<admission::ToApp>(granted));
    EXPECT_EQ(std::get<admission::ToApp>(granted).grants->size(), 1u);
    // The same page in the window labelled tool fails the window pattern and gets the ACL
    // rejection.
    const auto other_window = run("list_servers", "tool");
    ASSERT_TRUE(std::holds_alternative<admission::Reject>(other_window));
    EXPECT_EQ(std::get<admission::Reject>(other_window).text, "Command list_servers not allowed by ACL");
    // spawn_server has no entry in the grants at all, so it is rejected even from the window
    // labelled main.
    EXPECT_TRUE(std::holds_alternative<admission::Reject>(run("spawn_server", "main")));
}

TEST(ClassifyOrigin, local_by_asset_origin_or_front_end_location_of_an_own_server) {
    AppConfig url_front_end;
    url_front_end.frontend_location = *Url::parse("http://localhost:8100/");
    AppConfig folder_front_end;
    folder_front_end.frontend_location = std::string("dist");
    // ours stands for a port that this program's own server holds, which here is only 8100.
    const OwnServerCheck ours = [](std::uint16_t port) { return port == 8100; };
    const OwnServerCheck none = [](std::uint16_t) { return false; };
    const struct {
        const char* url;
        const AppConfig& config;
        const OwnServerCheck& own;
        bool local;
    } cases[] = {
        {"http://localhost:8100/", url_front_end, ours, true},
        {"http://LOCALHOST:8100/deep/path?q=1#frag", url_front_end, ours, true},
        // Another program held the front-end port when we started: its pages are not ours.
        {"http://localhost:8100/", url_front_end, none, false},
        {"http://127.0.0.1:8100/", url_front_end, ours, false},
        {"http://localhost:8101/", url_front_end, ours, false},
        {"https://localhost:8100/", url_front_end, ours, false},
        {"http://localhost/", url_front_end, ours, false},
        {"tarnwick://localhost/", url_front_end, none, true},
        {"tarnwick://localhost/deep/index.html?q", url_front_end, none, true},
        {"tarnwick://localhost:8100/", url_front_end, ours, false},
        {"tarnwick://assets.localhost/", url_front_end, ours, false},
        {"http://assets.localhost/", url_front_end, ours, false},
        {"https://assets.localhost:4430/x", url_front_end, ours, false},
        {"http://tarnwick.localhost/", url_front_end, ours, false},
        {"http://custom.localhost/", url_front_end, none, false},
        {"http://other.localhost/", url_front_end, ours, false},
        // Without a front-end URL the asset origin takes its place.
        {"tarnwick://localhost/", folder_front_end, none, true},
        {"http://localhost:8100/", folder_front_end, ours, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const Origin origin = classify_origin(*Url::parse(c.url), c.config, c.own);
        EXPECT_EQ(std::holds_alternative<OriginLocal>(origin), c.local);
        // A remote origin keeps the parsed URL unchanged, including its path, query and fragment.
        if (const auto* remote = std::get_if<OriginRemote>(&origin)) {
            EXPECT_EQ(remote->url, *Url::parse(c.url));
        }
    }
}

}  // namespace
}  // namespace tarnwick::shell
