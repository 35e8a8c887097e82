// The part of starting a process that is the same on every system.
#include <algorithm>

#include "platform/process.hpp"

namespace tarnwick::platform {

std::optional<std::string> unpassable_command_text(const Command& command) {
    constexpr const char* kTail = " holds a NUL byte, which cannot be passed to a process";
    const auto has_nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    // The native form: converting a path that is not valid Unicode to text would throw.
    const auto& program = command.program.native();
    if (program.find(std::filesystem::path::value_type{}) != program.npos) return std::string("the program path") + kTail;
    if (std::ranges::any_of(command.args, has_nul)) return std::string("an argument") + kTail;
    for (const auto& [name, value] : command.env) {
        if (has_nul(name) || has_nul(value)) return std::string("an environment variable") + kTail;
    }
    return std::nullopt;
}

}  // namespace tarnwick::platform
