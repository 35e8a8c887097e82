// The permission catalogue compared whole with the hand-written fixture: every manifest, permission,
// default-set member and their order.
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue_fixture.hpp"
#include "manifest/permissions.hpp"

namespace tarnwick::manifest {
namespace {

using shell::Json;

// "allow-set-title" for "set_title".
std::string dashed(const std::string& prefix, std::string command) {
    std::replace(command.begin(), command.end(), '_', '-');
    return prefix + command;
}

Json strings(const std::vector<std::string>& list) { return Json(list); }

// Every field of the catalogue, in its stored order; absent optional members show as null.
Json describe(const shell::PermissionManifests& manifests) {
    Json all = Json::array();
    for (const auto& [key, manifest] : manifests) {
        Json set = nullptr;
        if (manifest.default_set) {
            set = {{"identifier", manifest.default_set->identifier},
                   {"description", manifest.default_set->description},
                   {"members", strings(manifest.default_set->permissions)}};
        }
        Json permissions = Json::array();
        for (const auto& [id, p] : manifest.permissions) {
            permissions.push_back(Json::array(
                {id,
                 {{"identifier", p.identifier},
                  {"description", p.description ? Json(*p.description) : Json()},
                  {"allow", strings(p.commands.allow)},
                  {"deny", strings(p.commands.deny)},
                  {"scope", p.scope.allow || p.scope.deny ? Json("present") : Json()},
                  {"platforms", p.platforms ? Json("present") : Json()},
                  {"version", p.version}}}));
        }
        all.push_back(Json::array({key,
                                   {{"default_set", set},
                                    {"permissions", permissions},
                                    {"permission_sets", manifest.permission_sets.size()},
                                    {"extra", manifest.extra ? *manifest.extra : Json()}}}));
    }
    return all;
}

// The same description made from the fixture by the naming rule.
Json expected_catalogue() {
    const auto manifest = [](const std::string& key, Json members, const std::vector<const char*>& commands) {
        std::map<std::string, Json> by_id;
        for (const std::string command : commands) {
            const auto entry = [&](const std::string& id, Json allow, Json deny) {
                by_id[id] = {{"identifier", id}, {"description", nullptr}, {"allow", allow}, {"deny", deny},
                             {"scope", nullptr},  {"platforms", nullptr},  {"version", 0}};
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
    all.push_back(manifest("core", Json(fixture::kCoreDefaultSet), {}));
    for (const auto& plugin : fixture::kPluginManifests) {
        Json members = Json::array();
        for (const std::string command : plugin.default_set) members.push_back(dashed("allow-", command));
        all.push_back(manifest(plugin.key, members, plugin.commands));
    }
    return all;
}

TEST(Catalogue, equals_the_fixture_in_every_manifest_permission_and_default_set_member) {
    const Json built = describe(permission_manifests());
    const Json expected = expected_catalogue();
    ASSERT_EQ(built.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i][0].get<std::string>());
        EXPECT_EQ(built[i][0], expected[i][0]);
        EXPECT_EQ(built[i][1]["default_set"], expected[i][1]["default_set"]);
        EXPECT_EQ(built[i][1]["permissions"], expected[i][1]["permissions"]);
        EXPECT_EQ(built[i][1]["permission_sets"], 0);
        EXPECT_EQ(built[i][1]["extra"], nullptr);
    }
}

}  // namespace
}  // namespace tarnwick::manifest
