#include <gtest/gtest.h>

#include "manifest/permissions.hpp"

namespace tarnwick::manifest {
namespace {

class Catalogue : public ::testing::Test {
protected:
    static inline const shell::PermissionManifests manifests = permission_manifests();
};

TEST_F(Catalogue, holds_eleven_manifests_in_byte_order_with_twice_as_many_permissions_as_commands) {
    const std::pair<const char*, std::size_t> expected[] = {
        {"core", 0},         {"core:app", 28},  {"core:event", 8},    {"core:image", 10},
        {"core:menu", 44},   {"core:path", 16}, {"core:resources", 2}, {"core:tray", 22},
        {"core:webview", 36}, {"core:window", 152}, {"updater", 8},
    };
    ASSERT_EQ(manifests.size(), std::size(expected));
    std::size_t total = 0;
    auto it = manifests.begin();
    for (const auto& [key, count] : expected) {
        SCOPED_TRACE(key);
        EXPECT_EQ(it->first, key);
        EXPECT_EQ(it->second.permissions.size(), count);
        total += it->second.permissions.size();
        ++it;
    }
    EXPECT_EQ(total, 326u);
}

TEST_F(Catalogue, every_permission_follows_the_naming_rule_with_every_optional_member_absent) {
    for (const auto& [key, manifest] : manifests) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.extra.has_value());
        for (const auto& [id, permission] : manifest.permissions) {
            SCOPED_TRACE(id);
            EXPECT_EQ(permission.identifier, id);
            EXPECT_FALSE(permission.description.has_value());
            EXPECT_FALSE(permission.scope.allow.has_value());
            EXPECT_FALSE(permission.scope.deny.has_value());
            EXPECT_FALSE(permission.platforms.has_value());
            EXPECT_EQ(permission.version, 0u);
            const bool allow = id.starts_with("allow-");
            const auto& named = allow ? permission.commands.allow : permission.commands.deny;
            const auto& other = allow ? permission.commands.deny : permission.commands.allow;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            EXPECT_EQ(id, permission_identifier(allow ? "allow-" : "deny-", named.front()));
            // Each command has both of its permissions.
            EXPECT_EQ(manifest.permissions.count(permission_identifier(allow ? "deny-" : "allow-", named.front())), 1u);
        }
    }
}

TEST_F(Catalogue, identifiers_use_dashes_while_commands_keep_underscores) {
    const auto& menu = manifests.at("core:menu").permissions;
    const auto& deny = menu.at("deny-set-as-windows-menu-for-nsapp");
    EXPECT_EQ(deny.commands.deny, std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_TRUE(deny.commands.allow.empty());
    EXPECT_EQ(menu.at("allow-set-as-windows-menu-for-nsapp").commands.allow,
              std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
    EXPECT_EQ(menu.count("allow-set_as_windows_menu_for_nsapp"), 0u);
    EXPECT_EQ(manifests.at("core:app").permissions.at("allow-shell-version").commands.allow,
              std::vector<std::string>{"shell_version"});
}

TEST_F(Catalogue, the_same_identifier_names_each_plugins_own_command) {
    for (const char* key : {"core:image", "core:menu", "core:tray"}) {
        SCOPED_TRACE(key);
        const auto& permission = manifests.at(key).permissions.at("allow-new");
        EXPECT_EQ(permission.commands.allow, std::vector<std::string>{"new"});
    }
    EXPECT_EQ(manifests.at("core:app").permissions.count("allow-new"), 0u);
}

TEST_F(Catalogue, default_sets_keep_their_stored_order_with_an_empty_description) {
    const struct {
        const char* key;
        std::size_t size;
        const char* first;
        const char* last;
    } cases[] = {
        {"core", 9, "core:path:default", "core:tray:default"},
        {"core:app", 7, "allow-version", "allow-remove-listener"},
        {"core:event", 4, "allow-listen", "allow-emit-to"},
        {"core:image", 5, "allow-new", "allow-size"},
        {"core:menu", 22, "allow-new", "allow-set-icon"},
        {"core:path", 8, "allow-resolve-directory", "allow-is-absolute"},
        {"core:resources", 1, "allow-close", "allow-close"},
        {"core:tray", 11, "allow-new", "allow-set-show-menu-on-left-click"},
        {"core:webview", 4, "allow-get-all-webviews", "allow-internal-toggle-devtools"},
        {"core:window", 26, "allow-get-all-windows", "allow-internal-toggle-maximize"},
        {"updater", 4, "allow-check", "allow-download-and-install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto& set = manifests.at(c.key).default_set;
        ASSERT_TRUE(set.has_value());
        EXPECT_EQ(set->identifier, "default");
        EXPECT_EQ(set->description, "");
        ASSERT_EQ(set->permissions.size(), c.size);
        EXPECT_EQ(set->permissions.front(), c.first);
        EXPECT_EQ(set->permissions.back(), c.last);
        for (const auto& member : set->permissions) {
            EXPECT_FALSE(member.starts_with("deny-")) << member;
            if (member.find(':') == std::string::npos) {
                EXPECT_EQ(manifests.at(c.key).permissions.count(member), 1u);
            }
        }
    }
    EXPECT_EQ(manifests.at("core").default_set->permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

}  // namespace
}  // namespace tarnwick::manifest
