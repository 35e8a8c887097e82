#pragma once
// What this build is: operating system, architecture and package type, and the endpoint URL text
// made from them.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::updater {

inline constexpr std::string_view kOs = "windows";
inline constexpr std::string_view kArch = "x86_64";

enum class BundleType { Deb, Rpm, AppImage, Msi, Nsis, Unknown };
enum class InstallerKind { AppImage, Deb, Rpm, App, Msi, Nsis };

// The package type named by a 27-character marker's last three characters; Unknown otherwise.
BundleType bundle_type_from_marker(std::string_view marker);
// The package type that the packaging step wrote into this program.
BundleType current_bundle_type();
std::string_view bundle_type_name(BundleType type);  // "deb", "rpm", "appimage", "msi", "nsis", "unknown"
std::optional<InstallerKind> installer_kind(BundleType type);
std::string_view installer_kind_name(InstallerKind kind);  // "appimage", "deb", "rpm", "app", "msi", "nsis"

// Percent-encodes the bytes 0x00-0x1F, "+", 0x7F and every byte above 0x7F.
std::string encode_version(std::string_view version);
// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~.
std::string encode_component(std::string_view text);

struct EndpointValues {
    std::string_view current_version;  // encoded already
    std::string_view target;           // encoded already
    std::string_view arch;
    std::string_view bundle_type;
};
// Replaces, in this order, the percent-encoded then the plain forms of {{current_version}},
// {{target}}, {{arch}} and {{bundle_type}}, every occurrence of each.
std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values);

}  // namespace tarnwick::updater
