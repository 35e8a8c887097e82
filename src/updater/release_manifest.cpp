/*
 * Reads an update endpoint's release manifest from parsed JSON and chooses the package entry for
 * this build. Fields are read in a fixed order, version, notes, pub_date, platforms, url,
 * signature, and the first error ends the read. A manifest either lists per-platform entries under
 * "platforms" or gives one top-level url and signature; select_package then takes the single
 * package, an explicit target's entry or the first fallback key found.
 */
#include "updater/release_manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/try.hpp"
#include "updater/json_read.hpp"
#include "updater/target.hpp"

namespace tarnwick::updater {
namespace {

// A missing key and a JSON null both read as absent; any other non-string value is a type error.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(const base::Json& object,
                                                                                   std::string_view key) {
    const base::Json* field = TARNWICK_TRY(find_field(object, key));
    if (!field || field->is_null()) return std::nullopt;
    if (!field->is_string()) return std::unexpected(invalid_type_text(*field, "a string"));
    return field->get<std::string>();
}

[[nodiscard]] std::expected<base::Url, std::string> read_url(const std::string& text) { return base::Url::parse(text); }

[[nodiscard]] std::expected<base::Version, std::string> read_version(const base::Json& object) {
    // "name" is accepted as another spelling of "version"; an object holding both is an error.
    const base::Json* field = TARNWICK_TRY(find_field(object, "version", "name"));
    if (!field) return std::unexpected(missing_field_text("version"));
    if (!field->is_string()) return std::unexpected(invalid_type_text(*field, "a string"));
    // Every leading "v" is stripped, so "v1.2.0" and "vv1.2.0" both parse as 1.2.0.
    std::string_view text = field->get_ref<const std::string&>();
    while (text.starts_with('v')) text.remove_prefix(1);
    return base::Version::parse(text);
}

// Both url and signature are required in each platform entry, and the url must parse.
[[nodiscard]] std::expected<PackageEntry, std::string> read_platform_entry(const base::Json& entry) {
    if (!entry.is_object()) return std::unexpected(invalid_type_text(entry, "a platform entry"));
    std::optional<std::string> url = TARNWICK_TRY(optional_text(entry, "url"));
    if (!url) return std::unexpected(missing_field_text("url"));
    std::optional<std::string> signature = TARNWICK_TRY(optional_text(entry, "signature"));
    if (!signature) return std::unexpected(missing_field_text("signature"));
    return PackageEntry{TARNWICK_TRY(read_url(*url)), std::move(*signature)};
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(const base::Json& document) {
    if (!document.is_object()) return std::unexpected(invalid_type_text(document, "an update manifest object"));
    ReleaseManifest release;

    release.version = TARNWICK_TRY(read_version(document));

    release.notes = TARNWICK_TRY(optional_text(document, "notes"));

    const std::optional<std::string> pub_date = TARNWICK_TRY(optional_text(document, "pub_date"));
    if (pub_date) {
        auto date = parse_rfc3339(*pub_date);
        // The parser's error gets a prefix so the text names the field.
        if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
        release.pub_date = *date;
    }

    const base::Json* platforms = TARNWICK_TRY(find_field(document, "platforms"));
    // A null "platforms" counts as absent. An empty object still sets platforms, so url and
    // signature are not required below, and select_package then finds no entry.
    if (platforms && !platforms->is_null()) {
        if (!platforms->is_object()) return std::unexpected(invalid_type_text(*platforms, "a map of platforms"));
        release.platforms.emplace();
        // Every entry must be well formed, also those of other platforms.
        for (const auto& [key, entry] : platforms->items()) {
            release.platforms->emplace_back(key, TARNWICK_TRY(read_platform_entry(entry)));
        }
    }

    // These are read and type-checked even when platforms is set, so a non-string top-level url
    // fails the read either way; their values are used only without platforms.
    std::optional<std::string> url = TARNWICK_TRY(optional_text(document, "url"));
    std::optional<std::string> signature = TARNWICK_TRY(optional_text(document, "signature"));
    if (!release.platforms) {
        if (!url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
        if (!signature)
            return std::unexpected(std::string("the `signature` field was not set on the updater response"));
        release.package = PackageEntry{TARNWICK_TRY(read_url(*url)), std::move(*signature)};
    }
    return release;
}

std::vector<std::string> fallback_platform_keys() {
    std::vector<std::string> keys;
    // When the bundle type maps to no installer kind, only the <os>-<arch> key is given.
    if (auto kind = installer_kind(current_bundle_type()))
        keys.push_back(fmt::format("{}-{}-{}", kOs, kArch, installer_kind_name(*kind)));
    keys.push_back(fmt::format("{}-{}", kOs, kArch));
    return keys;
}

std::expected<PackageEntry, std::string> select_package(const ReleaseManifest& release,
                                                        const std::optional<std::string>& target,
                                                        const std::vector<std::string>& fallback_keys) {
    // Without platforms, read_release_manifest has set package or returned an error.
    if (!release.platforms) return *release.package;
    // The lookup keeps the manifest's order and returns the first pair with that name.
    auto find = [&](const std::string& key) -> const PackageEntry* {
        for (const auto& [name, entry] : *release.platforms)
            if (name == key) return &entry;
        return nullptr;
    };
    // A missing explicit target is an error; the fallback keys are not tried in its place.
    if (target) {
        if (const auto* entry = find(*target)) return *entry;
        return std::unexpected(
            fmt::format("the platform `{}` was not found in the response `platforms` object", *target));
    }
    // Fallback keys are tried in their given order, so the installer-specific key wins over the
    // plain <os>-<arch> one when both are present.
    for (const auto& key : fallback_keys)
        if (const auto* entry = find(key)) return *entry;
    return std::unexpected(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object", fallback_keys));
}

}  // namespace tarnwick::updater
