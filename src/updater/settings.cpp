/*
 * Turns the updater's JSON settings object into UpdaterSettings. parse_updater_settings reads the
 * fields in a fixed order: endpoints, pubkey, the windows block, then the three dangerous flags.
 * It returns the first error it meets, so a later fault shows only once the earlier fields are
 * valid. Absent optional fields keep their defaults, and the json_read helpers look up each key by
 * its camelCase name or its kebab-case alias and word type errors. The https rule runs last
 * because it depends on a flag read just before it.
 */
#include "updater/settings.hpp"

#include <tuple>

#include "base/try.hpp"
#include "updater/json_read.hpp"

namespace tarnwick::updater {
namespace {

constexpr std::string_view kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

[[nodiscard]] std::expected<bool, std::string> read_flag(const base::Json& object, std::string_view name,
                                                         std::string_view alias) {
    // An absent key means false; a key that is present but null is not a boolean and is refused.
    const base::Json* field = TARNWICK_TRY(find_field(object, name, alias));
    if (!field) return false;
    if (!field->is_boolean()) return std::unexpected(invalid_type_text(*field, "a boolean"));
    return field->get<bool>();
}

[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_texts(const base::Json& value) {
    // The first non-string element ends the read; an empty array gives an empty list.
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<std::string> texts;
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type_text(element, "a string"));
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

[[nodiscard]] std::expected<std::vector<base::Url>, std::string> read_endpoints(const base::Json& object) {
    const base::Json* field = TARNWICK_TRY(find_field(object, "endpoints"));
    // With no "endpoints" key the list is empty, and the https check below lets an empty list
    // through.
    if (!field) return std::vector<base::Url>{};
    const std::vector<std::string> texts = TARNWICK_TRY(read_texts(*field));
    std::vector<base::Url> endpoints;
    for (const auto& text : texts) {
        // Each text goes through base::Url::parse, and the first one that fails ends the read with
        // its error.
        endpoints.push_back(TARNWICK_TRY(base::Url::parse(text)));
    }
    return endpoints;
}

[[nodiscard]] std::expected<InstallMode, std::string> read_install_mode(const base::Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type_text(value, "an install mode"));
    const auto& text = value.get_ref<const std::string&>();
    // Names must match exactly, case included; any other string is refused with a message naming
    // the three allowed values.
    if (text == "basicUi") return InstallMode::BasicUi;
    if (text == "quiet") return InstallMode::Quiet;
    if (text == "passive") return InstallMode::Passive;
    return std::unexpected("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
}

[[nodiscard]] std::expected<WindowsInstallSettings, std::string> read_windows(const base::Json& object) {
    WindowsInstallSettings windows;
    const base::Json* field = TARNWICK_TRY(find_field(object, "windows"));
    // A null "windows" value counts as absent and keeps the defaults, unlike a null flag, which is
    // refused.
    if (!field || field->is_null()) return windows;
    const base::Json& value = *field;
    if (!value.is_object()) return std::unexpected(invalid_type_text(value, "the Windows installation settings"));
    const base::Json* args = TARNWICK_TRY(find_field(value, "installerArgs", "installer-args"));
    if (args) {
        windows.installer_args = TARNWICK_TRY(read_texts(*args));
    }
    // If the key is absent, install_mode keeps its default, Passive.
    const base::Json* mode = TARNWICK_TRY(find_field(value, "installMode", "install-mode"));
    if (mode) {
        windows.install_mode = TARNWICK_TRY(read_install_mode(*mode));
    }
    return windows;
}

}  // namespace

std::expected<UpdaterSettings, std::string> parse_updater_settings(const base::Json& object) {
    if (!object.is_object()) return std::unexpected(invalid_type_text(object, "the updater settings object"));
    UpdaterSettings settings;

    settings.endpoints = TARNWICK_TRY(read_endpoints(object));

    const base::Json* pubkey = TARNWICK_TRY(find_field(object, "pubkey"));
    // pubkey is the only required key; an empty string is still accepted.
    if (!pubkey) return std::unexpected(missing_field_text("pubkey"));
    if (!pubkey->is_string()) return std::unexpected(invalid_type_text(*pubkey, "a string"));
    settings.pubkey = pubkey->get<std::string>();

    settings.windows = TARNWICK_TRY(read_windows(object));

    // Pointers into the local settings, which outlives the loop, let one loop read all three flags
    // along with their aliases.
    const std::tuple<bool*, std::string_view, std::string_view> flags[] = {
        {&settings.dangerous_insecure_transport_protocol, "dangerousInsecureTransportProtocol",
         "dangerous-insecure-transport-protocol"},
        {&settings.dangerous_accept_invalid_certs, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
        {&settings.dangerous_accept_invalid_hostnames, "dangerousAcceptInvalidHostnames",
         "dangerous-accept-invalid-hostnames"},
    };
    for (const auto& [target, name, alias] : flags) {
        *target = TARNWICK_TRY(read_flag(object, name, alias));
    }

    // Checked after the flags because the opt-out is one of them. Every endpoint's scheme must
    // equal "https" exactly, and an empty list passes.
    if (!settings.dangerous_insecure_transport_protocol) {
        for (const auto& endpoint : settings.endpoints)
            if (endpoint.scheme() != "https") return std::unexpected(std::string(kInsecureEndpointText));
    }
    return settings;
}

}  // namespace tarnwick::updater
