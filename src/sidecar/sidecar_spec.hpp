#pragma once
// Where the local web-server program is and how it is started.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

struct SidecarSpec {
    std::filesystem::path program;  // the interpreter in Python mode, the server program otherwise
    std::vector<std::string> args;  // fixed arguments placed before the port arguments
};

}  // namespace tarnwick
