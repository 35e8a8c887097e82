// The package type named by the marker the packaging step writes into the program, and what follows
// from it: the type's name in endpoint addresses and the installer kind in the fallback platform keys.
#include <gtest/gtest.h>

#include "updater/release_manifest.hpp"
#include "updater/target.hpp"

namespace tarnwick::updater {
namespace {

TEST(bundle_marker, each_marker_names_its_type_and_installer_kind_and_any_other_text_is_unknown) {
    struct Case {
        std::string marker;
        std::string_view type;
        std::optional<std::string_view> installer;
    };
    const std::vector<Case> cases{
        {"__TARNWICK_BUNDLE_KIND__DEB", "deb", "deb"},
        {"__TARNWICK_BUNDLE_KIND__RPM", "rpm", "rpm"},
        {"__TARNWICK_BUNDLE_KIND__APP", "appimage", "appimage"},
        {"__TARNWICK_BUNDLE_KIND__MSI", "msi", "msi"},
        {"__TARNWICK_BUNDLE_KIND__NSS", "nsis", "nsis"},
        {"__TARNWICK_BUNDLE_KIND__EXE", "unknown", std::nullopt},
        {"__TARNWICK_BUNDLE_KIND__nss", "unknown", std::nullopt},
        {"XXTARNWICK_BUNDLE_KIND__NSS", "unknown", std::nullopt},   // 27 characters, but not one of the five texts
        {"__TARNWICK_BUNDLE_KIND_NSS", "unknown", std::nullopt},    // 26 characters
        {"__TARNWICK_BUNDLE_KIND___NSS", "unknown", std::nullopt},  // 28 characters
        {"", "unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        const auto type = bundle_type_from_marker(c.marker);
        EXPECT_EQ(bundle_type_name(type), c.type);
        const auto kind = installer_kind(type);
        ASSERT_EQ(kind.has_value(), c.installer.has_value());
        if (kind) {
            EXPECT_EQ(installer_kind_name(*kind), *c.installer);
        }
    }
}

TEST(bundle_marker, this_build_is_an_nsis_package_and_its_fallback_keys_say_so) {
    EXPECT_EQ(bundle_type_name(current_bundle_type()), "nsis");
    EXPECT_EQ(fallback_platform_keys(), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
}

}  // namespace
}  // namespace tarnwick::updater
