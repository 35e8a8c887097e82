#pragma once
// The permission catalogue and grants as compiled from permissions.txt (generated source).
#include <span>
#include <string_view>

namespace tarnwick::manifest::data {

struct ManifestData {
    std::string_view key;
    std::span<const std::string_view> commands;         // byte order
    std::span<const std::string_view> default_members;  // stored order
};

struct GrantData {
    std::span<const std::string_view> local_sets;  // "<manifest key>:<set>", one grant per listing
    std::span<const std::string_view> window_patterns;
};

// Every manifest, in byte order of the keys.
extern const std::span<const ManifestData> kManifests;
extern const GrantData kGrants;

}  // namespace tarnwick::manifest::data
