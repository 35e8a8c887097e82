#pragma once
// Where the local web-server program is and how it is started.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

struct SidecarSpec {
    std::filesystem::path program;  // the interpreter in Python mode, the server program otherwise
    std::vector<std::string> args;  // fixed arguments placed before the port arguments
};

// Looks for the server program beside the executable, below the working directory and in the
// per-user folder; answers where it is or the lookup error text.
std::expected<SidecarSpec, std::string> find_sidecar();

}  // namespace tarnwick
