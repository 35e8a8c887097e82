#pragma once
// The lookup of the local web-server program.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "sidecar/sidecar_spec.hpp"

namespace tarnwick {

// What the lookup reads from the system; a member is empty when the system could not give it.
struct SidecarSearchRoots {
    std::optional<std::filesystem::path> exe;  // the running executable
    std::optional<std::filesystem::path> cwd;  // the working directory
    std::optional<std::string> home;           // HOME, raw bytes
    std::optional<std::string> userprofile;    // USERPROFILE, raw bytes
};

// Reads the running executable's path, the working directory, HOME and USERPROFILE.
SidecarSearchRoots current_search_roots();

// Looks for the server program beside the executable, below the working directory and in the
// per-user folder; answers where it is or the lookup error text.
[[nodiscard]] std::expected<SidecarSpec, std::string> find_sidecar();

// The same lookup from the given places.
[[nodiscard]] std::expected<SidecarSpec, std::string> find_sidecar_in(const SidecarSearchRoots& roots);

}  // namespace tarnwick
