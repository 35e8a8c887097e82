// The resolved command table compared whole with the hand-written fixture: its keys in order and
// every grant of every key.
#include <gtest/gtest.h>

#include <set>

#include "catalogue_description.hpp"
#include "manifest/permissions.hpp"

namespace tarnwick::manifest {
namespace {

TEST(CommandTable, holds_exactly_the_fixtures_keys_in_order_each_with_its_local_star_grants) {
    const shell::AccessGrants grants = access_grants(permission_manifests());
    std::vector<std::string> keys;
    for (const auto& [key, list] : grants.allowed) keys.push_back(key);
    EXPECT_EQ(keys, fixture::expected_table_keys());

    // Every pattern is compiled for its own grant; a webview or window key holds two equal grants.
    std::set<const base::GlobPattern*> patterns;
    for (const auto& [key, list] : grants.allowed) {
        SCOPED_TRACE(key);
        const bool two = key.starts_with("plugin:webview|") || key.starts_with("plugin:window|");
        EXPECT_EQ(list.size(), two ? 2u : 1u);
        for (const auto& grant : list) {
            EXPECT_TRUE(std::holds_alternative<shell::ExecutionContextLocal>(grant.context));
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns.front().as_str(), "*");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope_ref.has_value());
            patterns.insert(&grant.window_patterns.front());
        }
    }
    EXPECT_EQ(patterns.size(), 122u);
    EXPECT_TRUE(grants.denied.empty());
    EXPECT_TRUE(grants.command_scope_table.empty());
    EXPECT_TRUE(grants.shared_scope_table.empty());
    EXPECT_FALSE(grants.check_app_commands);
}

}  // namespace
}  // namespace tarnwick::manifest
