#pragma once
// Access control for page requests: the permission catalogue, the resolved command table and the
// authority that decides, for one request, which grants admit it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/glob.hpp"
#include "base/json.hpp"
#include "base/url.hpp"

namespace tarnwick::shell {

// ---- Permission catalogue ----

struct Commands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Scopes {
    std::optional<std::vector<base::Json>> allow;
    std::optional<std::vector<base::Json>> deny;
};

enum class Target { MacOS, Windows, Linux, Android, IOS };

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    Commands commands;
    Scopes scope;
    std::optional<std::vector<Target>> platforms;
    std::uint64_t version = 0;  // positive when present; zero stands for absent
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<base::Json> extra;
};

// Ordered by key, byte by byte (std::string's ordering).
using PermissionManifests = std::map<std::string, PermissionManifest>;

// ---- Resolved command table ----

// Where a request comes from: a local page, or a remote one with its URL.
struct OriginLocal {};
struct OriginRemote {
    base::Url url;
};
using Origin = std::variant<OriginLocal, OriginRemote>;

// The kind of page a grant applies to. A remote grant carries a URL pattern.
struct ExecutionContextLocal {};
struct ExecutionContextRemote {
    base::GlobPattern url;
};
using ExecutionContext = std::variant<ExecutionContextLocal, ExecutionContextRemote>;

struct CommandGrant {
    ExecutionContext context;
    std::vector<base::GlobPattern> window_patterns;
    std::vector<base::GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope_ref;
};

using ResolvedCommandTable = std::map<std::string, std::vector<CommandGrant>>;

struct AccessGrants {
    ResolvedCommandTable allowed;
    ResolvedCommandTable denied;
    std::map<std::uint64_t, std::vector<base::Json>> command_scope_table;
    std::map<std::uint64_t, std::vector<base::Json>> shared_scope_table;
    bool check_app_commands = false;
};

// The shell's access-control authority; holds the catalogue and the grants behind its own lock.
class Authority {
public:
    Authority(PermissionManifests manifests, AccessGrants grants);

    // The grants that admit `command` for this window, web view and origin; nothing when none does.
    std::optional<std::vector<CommandGrant>> resolve(const std::string& command, const std::string& window_label,
                                                     const std::string& webview_label, const Origin& origin) const;

    bool check_app_commands() const noexcept { return grants_.check_app_commands; }
    const PermissionManifests& manifests() const noexcept { return manifests_; }
    const AccessGrants& grants() const noexcept { return grants_; }

private:
    mutable std::mutex mutex_;
    PermissionManifests manifests_;
    AccessGrants grants_;
};

// shell_authority_new / shell_authority_resolve under the names the configuration uses.
std::unique_ptr<Authority> shell_authority_new(PermissionManifests manifests, AccessGrants grants);

}  // namespace tarnwick::shell
