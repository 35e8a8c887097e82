#pragma once
// The update checker's settings object, read and validated once when the plug-in is initialised.
#include <expected>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/url.hpp"

namespace tarnwick::updater {

// How much of its own interface the Windows installer shows.
enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsInstallSettings {
    std::vector<std::string> installer_args;  // appended to the installer's command line, unescaped
    InstallMode install_mode = InstallMode::Passive;
};

struct UpdaterSettings {
    std::vector<base::Url> endpoints;  // tried in order
    std::string pubkey;                // Base64 of a minisign public-key file's text; decoded only on verify
    WindowsInstallSettings windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// Reads the settings object (camelCase or kebab-case keys; unknown keys ignored) and refuses
// non-https endpoints unless insecure transport is allowed. The error is the text to report.
[[nodiscard]] std::expected<UpdaterSettings, std::string> parse_updater_settings(const base::Json& settings);

}  // namespace tarnwick::updater
