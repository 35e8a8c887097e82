/*
 * Turns the generated permission data into the shell's catalogue and grant table.
 * permission_manifests gives each command an allow- and a deny- permission, plus a default set
 * listing the data's members. access_grants walks each granted set in the data, expanding
 * qualified members by recursion. It adds one local-page grant per reachable allowed command, and
 * expects the catalogue from permission_manifests, since an unknown set or permission is fatal.
 */
#include "manifest/permissions.hpp"

#include <algorithm>

#include "manifest/permission_data.hpp"
#include "manifest/unwrap.hpp"
#include "platform/fatal.hpp"

namespace tarnwick::manifest {
namespace {

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kDefaultSet = "default";

shell::Permission make_permission(std::string identifier, std::string command, bool allow) {
    shell::Permission permission;
    permission.identifier = std::move(identifier);
    (allow ? permission.commands.allow : permission.commands.deny).push_back(std::move(command));
    return permission;
}

// "core:window" -> "window"; the plug-in name under which a page calls the manifest's commands.
std::string_view plugin_name(std::string_view manifest_key) {
    return manifest_key.starts_with(kCorePrefix) ? manifest_key.substr(kCorePrefix.size()) : manifest_key;
}

const shell::PermissionSet& find_set(const shell::PermissionManifests& manifests, std::string_view qualified) {
    // Splits at the last colon: "core:window:default" gives manifest "core:window" and set
    // "default"; without a colon the whole text is the manifest key and the set name is empty.
    const auto colon = qualified.rfind(':');
    const auto manifest = manifests.find(std::string(qualified.substr(0, colon)));
    const std::string set(colon == std::string_view::npos ? "" : qualified.substr(colon + 1));
    if (manifest != manifests.end()) {
        // The default set is kept apart from the named sets, so "default" is checked there first.
        if (set == kDefaultSet && manifest->second.default_set) return *manifest->second.default_set;
        if (auto it = manifest->second.permission_sets.find(set); it != manifest->second.permission_sets.end())
            return it->second;
    }
    platform::fatal("no permission set " + std::string(qualified));
}

// A grant to local pages in the windows that the data names; its patterns are its own.
shell::CommandGrant local_grant() {
    shell::CommandGrant grant{shell::ExecutionContextLocal{}, {}, {}, std::nullopt};
    for (std::string_view pattern : data::kGrants.window_patterns)
        grant.window_patterns.push_back(unwrap(base::GlobPattern::compile(pattern)));
    return grant;
}

// Adds one grant to every command that the set reaches, following qualified members into other manifests.
void grant_set(const shell::PermissionManifests& manifests, std::string_view qualified,
               shell::ResolvedCommandTable& table) {
    const std::string manifest_key(qualified.substr(0, qualified.rfind(':')));
    for (const std::string& member : find_set(manifests, qualified).permissions) {
        // A member containing a colon is a qualified set name, possibly of another manifest, and
        // is expanded by recursion; a bare member names a permission of this set's own manifest.
        if (member.find(':') != std::string::npos) {
            grant_set(manifests, member, table);
            continue;
        }
        // at cannot throw here because find_set already found this same key.
        const auto& permissions = manifests.at(manifest_key).permissions;
        const auto it = permissions.find(member);
        if (it == permissions.end()) platform::fatal("no permission " + member + " in " + manifest_key);
        // Only allow lists are granted, so a deny- member adds nothing; e.g. manifest "core:event"
        // and command "emit" give key "plugin:event|emit". A command reached twice gets a second
        // grant appended.
        for (const std::string& command : it->second.commands.allow)
            table["plugin:" + std::string(plugin_name(manifest_key)) + "|" + command].push_back(local_grant());
    }
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    // Underscores become hyphens: "deny-" with "set_title" gives "deny-set-title".
    std::transform(command.begin(), command.end(), std::back_inserter(id), [](char c) { return c == '_' ? '-' : c; });
    return id;
}

shell::PermissionManifests permission_manifests() {
    shell::PermissionManifests manifests;
    for (const data::ManifestData& row : data::kManifests) {
        shell::PermissionManifest manifest;
        for (std::string_view command : row.commands) {
            std::string allow = permission_identifier("allow-", command);
            std::string deny = permission_identifier("deny-", command);
            // emplace keeps the first entry per key, so a repeated command in the data adds
            // nothing.
            manifest.permissions.emplace(allow, make_permission(allow, std::string(command), true));
            manifest.permissions.emplace(deny, make_permission(deny, std::string(command), false));
        }
        shell::PermissionSet default_set{std::string(kDefaultSet), "", {}};
        for (std::string_view member : row.default_members) default_set.permissions.emplace_back(member);
        manifest.default_set = std::move(default_set);
        manifests.emplace(std::string(row.key), std::move(manifest));
    }
    return manifests;
}

shell::AccessGrants access_grants(const shell::PermissionManifests& manifests) {
    shell::AccessGrants grants;
    for (std::string_view set : data::kGrants.local_sets) grant_set(manifests, set, grants.allowed);
    grants.check_app_commands = false;
    return grants;
}

}  // namespace tarnwick::manifest
