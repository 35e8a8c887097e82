/*
 * Works out which package type this build is and fills in updater endpoint URLs.
 * current_bundle_type reads a marker array that the packaging step rewrites and passes its text to
 * bundle_type_from_marker. The resulting BundleType maps to a display name and, when known, to an
 * InstallerKind. encode_version and encode_component share percent_encode with different keep
 * rules, and fill_endpoint puts ready-made values into {{name}} placeholders.
 */
#include "updater/target.hpp"

#include <fmt/format.h>

#include <array>

namespace tarnwick::updater {
namespace {

// Written by the packaging step in place of the last three characters; this build is an NSIS one.
[[gnu::used]] constinit volatile char kBundleMarker[28] = "__TARNWICK_BUNDLE_KIND__NSS";

// Works byte by byte with uppercase hex, so a multi-byte UTF-8 character becomes several %XX
// groups; keep decides for each byte.
std::string percent_encode(std::string_view text, auto&& keep) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (keep(byte))
            out += c;
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not replaced again and the loop always ends.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

BundleType bundle_type_from_marker(std::string_view marker) {
    // One of the five fixed texts: the common prefix, then three characters naming the type.
    constexpr std::string_view kPrefix = "__TARNWICK_BUNDLE_KIND__";
    // 27 is the 24-character prefix plus three; any other length, including a marker cut short by
    // one character, gives Unknown.
    if (marker.size() != 27 || !marker.starts_with(kPrefix)) return BundleType::Unknown;
    auto tail = marker.substr(kPrefix.size());
    if (tail == "DEB") return BundleType::Deb;
    if (tail == "RPM") return BundleType::Rpm;
    if (tail == "APP") return BundleType::AppImage;
    if (tail == "MSI") return BundleType::Msi;
    if (tail == "NSS") return BundleType::Nsis;
    return BundleType::Unknown;
}

BundleType current_bundle_type() {
    // Read through volatile so the compiler cannot fold a value the packaging step may rewrite.
    std::array<char, 27> copy{};
    // Copies 27 bytes, leaving out the array's final terminator.
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = kBundleMarker[i];
    return bundle_type_from_marker(std::string_view(copy.data(), copy.size()));
}

std::string_view bundle_type_name(BundleType type) {
    switch (type) {
        case BundleType::Deb: return "deb";
        case BundleType::Rpm: return "rpm";
        case BundleType::AppImage: return "appimage";
        case BundleType::Msi: return "msi";
        case BundleType::Nsis: return "nsis";
        case BundleType::Unknown: break;
    }
    return "unknown";
}

std::optional<InstallerKind> installer_kind(BundleType type) {
    switch (type) {
        case BundleType::Deb: return InstallerKind::Deb;
        case BundleType::Rpm: return InstallerKind::Rpm;
        case BundleType::AppImage: return InstallerKind::AppImage;
        case BundleType::Msi: return InstallerKind::Msi;
        case BundleType::Nsis: return InstallerKind::Nsis;
        case BundleType::Unknown: break;
    }
    // Unknown has no installer, and InstallerKind::App has no BundleType that maps to it.
    return std::nullopt;
}

std::string_view installer_kind_name(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::AppImage: return "appimage";
        case InstallerKind::Deb: return "deb";
        case InstallerKind::Rpm: return "rpm";
        case InstallerKind::App: return "app";
        case InstallerKind::Msi: return "msi";
        case InstallerKind::Nsis: break;
    }
    return "nsis";
}

std::string encode_version(std::string_view version) {
    // Keeps printable ASCII except '+', so "1.0.0+build" becomes "1.0.0%2Bbuild" while spaces stay
    // as they are.
    return percent_encode(version, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '+'; });
}

std::string encode_component(std::string_view text) {
    return percent_encode(text, [](unsigned char byte) {
        // Only unreserved characters survive: "a b/c" becomes "a%20b%2Fc".
        return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
               byte == '-' || byte == '.' || byte == '_' || byte == '~';
    });
}

std::string fill_endpoint(std::string_view endpoint, const EndpointValues& values) {
    const std::array<std::pair<std::string_view, std::string_view>, 4> names = {{
        {"current_version", values.current_version},
        {"target", values.target},
        {"arch", values.arch},
        {"bundle_type", values.bundle_type},
    }};
    std::string text(endpoint);
    // The encoded forms go first, in the order of names; "%7B%7B{}%7D%7D" formats to the
    // percent-encoded "{{name}}".
    for (const auto& [name, value] : names) replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), value);
    // The doubled braces are fmt escapes, so this pattern is the plain "{{name}}" text.
    for (const auto& [name, value] : names) replace_all(text, fmt::format("{{{{{}}}}}", name), value);
    return text;
}

}  // namespace tarnwick::updater
