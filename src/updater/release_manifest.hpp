#pragma once
// The release manifest that an update endpoint answers with, and the choice of its package entry.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"
#include "updater/rfc3339.hpp"

namespace tarnwick::updater {

struct PackageEntry {
    base::Url url;
    std::string signature;
};

struct ReleaseManifest {
    base::Version version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Per-platform form when present; otherwise the single package.
    std::optional<std::vector<std::pair<std::string, PackageEntry>>> platforms;
    std::optional<PackageEntry> package;
};

// Reads a release manifest; the error is the reader's text ("missing field `version`" and the like).
[[nodiscard]] std::expected<ReleaseManifest, std::string> read_release_manifest(const base::Json& document);

// The package for this program: the single package, the entry of an explicit target, or the first of
// the fallback keys (<os>-<arch>-<installer kind>, then <os>-<arch>) present in "platforms".
[[nodiscard]] std::expected<PackageEntry, std::string> select_package(const ReleaseManifest& release,
                                                                      const std::optional<std::string>& target,
                                                                      const std::vector<std::string>& fallback_keys);

// The fallback keys for this build, e.g. ["windows-x86_64-nsis", "windows-x86_64"].
std::vector<std::string> fallback_platform_keys();

}  // namespace tarnwick::updater
