#pragma once
// The compiled-in description of an application from which the shell is built.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "shell/acl.hpp"
#include "shell/asset_provider.hpp"

namespace tarnwick::shell {

// Where the front end lives: a URL, or a folder of assets.
using FrontendLocation = std::variant<base::Url, std::string>;

struct WindowConfig {
    std::string label;
};

struct BundleDefaults {};  // packaging sub-records the launcher never sets

struct BundleConfig {
    std::vector<std::string> icons;
    BundleDefaults linux_, macos, ios;
};

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<base::Url> development_url;
    std::optional<FrontendLocation> frontend_location;
    BundleConfig bundle;
    std::vector<WindowConfig> declared_windows;
    bool global_page_api = false;
    // Plug-in name -> that plug-in's settings object.
    std::unordered_map<std::string, base::Json> plugin_settings;
};

struct PackageInfo {
    std::string name;
    base::Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;
};

// RGBA pixels referred to in place.
struct Icon {
    const std::uint8_t* rgba = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    AppConfig config;
    PackageInfo package_info;
    std::optional<Icon> default_window_icon;
    std::unique_ptr<Authority> authority;
    std::unique_ptr<AssetProvider> assets;
    // Scripts injected into every top-level document, in order, when the global page API is on.
    std::optional<std::vector<std::string_view>> page_api_scripts;
};

}  // namespace tarnwick::shell
