/*
 * Turns a built permission catalogue and the hand-written fixture into the same Json shape, so a
 * test can compare them with one equality. describe walks the built manifests in stored order.
 * expected_catalogue rebuilds the fixture by the allow-/deny- naming rule. expected_table_keys
 * spells out the command table's keys in fixture order. Fields the fixture does not list, such as
 * scopes and platforms, are reduced to a presence marker or null.
 */
#pragma once
// The permission catalogue described field by field, as the built one is and as the fixture says it
// must be, so the two compare whole.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "catalogue_fixture.hpp"
#include "shell/acl.hpp"

namespace tarnwick::manifest::fixture {

using base::Json;

// "allow-set-title" for "set_title".
inline std::string dashed(const std::string& prefix, std::string command) {
    std::replace(command.begin(), command.end(), '_', '-');
    return prefix + command;
}

inline Json strings(const std::vector<std::string>& list) { return Json(list); }

// Every field of the catalogue, in its stored order; absent optional members show as null.
inline Json describe(const shell::PermissionManifests& manifests) {
    Json all = Json::array();
    for (const auto& [key, manifest] : manifests) {
        // A manifest without a default set describes it as null, which never equals the object the
        // expected side always builds.
        Json set = nullptr;
        if (manifest.default_set) {
            set = {{"identifier", manifest.default_set->identifier},
                   {"description", manifest.default_set->description},
                   {"members", strings(manifest.default_set->permissions)}};
        }
        Json permissions = Json::array();
        // Each permission becomes an [id, fields] pair, so both the map key and the permission's
        // own identifier are compared.
        for (const auto& [id, p] : manifest.permissions) {
            // Scope and platforms become "present" or null, so only whether they are set is
            // compared, not what they hold.
            permissions.push_back(Json::array({id,
                                               {{"identifier", p.identifier},
                                                {"description", p.description ? Json(*p.description) : Json()},
                                                {"allow", strings(p.commands.allow)},
                                                {"deny", strings(p.commands.deny)},
                                                {"scope", p.scope.allow || p.scope.deny ? Json("present") : Json()},
                                                {"platforms", p.platforms ? Json("present") : Json()},
                                                {"version", p.version}}}));
        }
        // Only the count of permission_sets is described, not their contents.
        all.push_back(Json::array({key,
                                   {{"default_set", set},
                                    {"permissions", permissions},
                                    {"permission_sets", manifest.permission_sets.size()},
                                    {"extra", manifest.extra ? *manifest.extra : Json()}}}));
    }
    return all;
}

// The same description made from the fixture by the naming rule.
inline Json expected_catalogue() {
    // Builds one [key, fields] entry. Permissions are gathered in a std::map, so ids sort bytewise
    // and every allow- id precedes every deny- id, e.g. allow-emit, allow-emit-to, allow-listen,
    // allow-unlisten, then deny-emit.
    const auto manifest = [](const std::string& key, Json members, const std::vector<const char*>& commands) {
        std::map<std::string, Json> by_id;
        for (const std::string command : commands) {
            const auto entry = [&](const std::string& id, Json allow, Json deny) {
                // Each permission has a null description and version 0, while the default set's
                // description is the empty string; the built catalogue must store exactly these.
                by_id[id] = {{"identifier", id}, {"description", nullptr}, {"allow", allow}, {"deny", deny},
                             {"scope", nullptr}, {"platforms", nullptr},   {"version", 0}};
            };
            entry(dashed("allow-", command), Json::array({command}), Json::array());
            entry(dashed("deny-", command), Json::array(), Json::array({command}));
        }
        Json permissions = Json::array();
        for (const auto& [id, value] : by_id) permissions.push_back(Json::array({id, value}));
        return Json::array({key,
                            {{"default_set", {{"identifier", "default"}, {"description", ""}, {"members", members}}},
                             {"permissions", permissions},
                             {"permission_sets", 0},
                             {"extra", nullptr}}});
    };
    Json all = Json::array();
    // Core comes first, with its members copied verbatim and no commands, hence an empty
    // permissions array.
    all.push_back(manifest("core", Json(kCoreDefaultSet), {}));
    for (const auto& plugin : kPluginManifests) {
        Json members = Json::array();
        // Plug-in default-set members are the allow- permission names in the set's own order, not
        // sorted.
        for (const std::string command : plugin.default_set) members.push_back(dashed("allow-", command));
        all.push_back(manifest(plugin.key, members, plugin.commands));
    }
    return all;
}

// The table's keys as the fixture lists them, in table order.
inline std::vector<std::string> expected_table_keys() {
    std::vector<std::string> keys;
    for (const auto& [plugin, commands] : kTableKeys)
        for (const std::string command : commands) keys.push_back("plugin:" + std::string(plugin) + "|" + command);
    return keys;
}

}  // namespace tarnwick::manifest::fixture
