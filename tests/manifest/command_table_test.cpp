#include <gtest/gtest.h>

#include <set>

#include "manifest/permissions.hpp"

namespace tarnwick::manifest {
namespace {

class CommandTable : public ::testing::Test {
protected:
    static inline const shell::PermissionManifests manifests = permission_manifests();
    static inline const shell::AccessGrants grants = access_grants(manifests);
};

TEST_F(CommandTable, holds_92_keys_from_app_bundle_type_to_window_title) {
    const auto& table = grants.allowed;
    ASSERT_EQ(table.size(), 92u);
    EXPECT_EQ(table.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(table.rbegin()->first, "plugin:window|title");
    const std::pair<std::string, std::size_t> per_plugin[] = {
        {"app", 7}, {"event", 4}, {"image", 5},   {"menu", 22},    {"path", 8},
        {"resources", 1}, {"tray", 11}, {"updater", 4}, {"webview", 4}, {"window", 26},
    };
    for (const auto& [plugin, count] : per_plugin) {
        SCOPED_TRACE(plugin);
        const std::string prefix = "plugin:" + plugin + "|";
        EXPECT_EQ(std::count_if(table.begin(), table.end(), [&](const auto& e) { return e.first.starts_with(prefix); }),
                  static_cast<long>(count));
    }
}

TEST_F(CommandTable, webview_and_window_keys_and_only_they_hold_two_grants) {
    std::size_t doubles = 0, grant_count = 0;
    for (const auto& [key, list] : grants.allowed) {
        SCOPED_TRACE(key);
        const bool two = key.starts_with("plugin:webview|") || key.starts_with("plugin:window|");
        EXPECT_EQ(list.size(), two ? 2u : 1u);
        doubles += list.size() == 2;
        grant_count += list.size();
    }
    EXPECT_EQ(doubles, 30u);
    EXPECT_EQ(grant_count, 122u);
}

TEST_F(CommandTable, every_grant_is_local_in_every_window_with_its_own_star_pattern) {
    std::set<const shell::GlobPattern*> patterns;
    for (const auto& [key, list] : grants.allowed) {
        SCOPED_TRACE(key);
        for (const auto& grant : list) {
            EXPECT_TRUE(std::holds_alternative<shell::ExecutionContextLocal>(grant.context));
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns.front().as_str(), "*");
            EXPECT_TRUE(grant.window_patterns.front().matches("main"));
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

TEST_F(CommandTable, names_the_default_commands_and_no_other) {
    const auto& table = grants.allowed;
    for (const char* key : {"plugin:app|shell_version", "plugin:menu|set_as_windows_menu_for_nsapp",
                            "plugin:path|resolve_directory", "plugin:resources|close", "plugin:event|emit_to",
                            "plugin:tray|set_show_menu_on_left_click", "plugin:updater|download_and_install",
                            "plugin:webview|internal_toggle_devtools", "plugin:window|internal_toggle_maximize"}) {
        EXPECT_EQ(table.count(key), 1u) << key;
    }
    // In the catalogue but outside every default set.
    for (const char* key : {"plugin:window|close", "plugin:window|create", "plugin:webview|create_webview_window",
                            "plugin:app|app_hide", "plugin:core:window|title", "plugin:core|default"}) {
        EXPECT_EQ(table.count(key), 0u) << key;
    }
    EXPECT_EQ(manifests.at("core:window").permissions.count("allow-close"), 1u);
}

}  // namespace
}  // namespace tarnwick::manifest
