/*
 * Assembles the application context purely from compiled-in constants. app_config sets identity,
 * front-end address, bundle icons and the updater plug-in's settings. build_app_context then adds
 * the package info, the window icon pixels, the permission authority, the asset provider and the
 * page API script, and emplaces them all into the caller's slot. run_context_builder is the thread
 * entry that fills a slot taken by value and returns it.
 */
#include "manifest/context_builder.hpp"

#include "manifest/permissions.hpp"
#include "manifest/unwrap.hpp"
#include "manifest/window_icon.hpp"
#include "shell/bridge.hpp"

namespace tarnwick::manifest {
namespace {

// The product version, from the one place the project keeps it (the top-level CMakeLists.txt).
constexpr const char* kVersion = TARNWICK_VERSION;

base::Json updater_settings() {
    base::Json settings = base::Json::object();
    settings["active"] = true;
    settings["dialog"] = true;
    settings["endpoints"] = base::Json::array({kUpdateEndpoint});
    settings["pubkey"] = kUpdatePublicKeyPlaceholder;
    return settings;
}

shell::AppConfig app_config() {
    shell::AppConfig config;
    config.product_name = "Tarnwick";
    config.version = kVersion;
    config.identifier = "org.tarnwick.app";
    // Both locations parse the same constant; unwrap turns a failed parse into a fatal error.
    config.development_url = unwrap(base::Url::parse(kFrontendUrl));
    config.frontend_location = unwrap(base::Url::parse(kFrontendUrl));
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.global_page_api = true;
    config.plugin_settings.emplace("updater", updater_settings());
    return config;
}

}  // namespace

shell::EmbeddedAssets embedded_assets() { return {}; }

void build_app_context(std::optional<shell::AppContext>& slot, const shell::EmbeddedAssets& assets) {
    shell::AppConfig config = app_config();
    // The provider gets its own copy of the assets, independent of the caller's object.
    auto provider = std::make_unique<shell::AssetProvider>(std::make_unique<shell::EmbeddedAssets>(assets));
    shell::PackageInfo package_info{"Tarnwick", unwrap(base::Version::parse(kVersion)), "", "", "tarnwick"};
    shell::PermissionManifests manifests = permission_manifests();
    shell::AccessGrants grants = access_grants(manifests);
    auto authority = shell::shell_authority_new(std::move(manifests), std::move(grants));
    slot.emplace(shell::AppContext{
        std::move(config),
        std::move(package_info),
        shell::Icon{kWindowIconRgba.data(), kWindowIconSide, kWindowIconSide},
        std::move(authority),
        std::move(provider),
        std::vector<std::string_view>{shell::bridge::page_api_script()},
    });
}

std::optional<shell::AppContext> run_context_builder(std::optional<shell::AppContext> slot,
                                                     const shell::EmbeddedAssets& assets) {
    build_app_context(slot, assets);
    return slot;
}

}  // namespace tarnwick::manifest
