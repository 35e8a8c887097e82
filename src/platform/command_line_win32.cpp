#include "platform/command_line.hpp"

#include "platform/handoff.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {

std::vector<std::string> command_line() {
    const wchar_t* line = ::GetCommandLineW();
    if (!line) return {};
    const std::string text = win32::narrow(line);
    // The program name ends at the first blank, or is quoted and ends at the next quote; quotes in it
    // are never escaped. The rest follows the parameter rules.
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string program;
    bool quoted = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) break;
        program += c;
    }
    args.push_back(std::move(program));
    for (auto& arg : split_windows_parameters(std::string_view(text).substr(i))) args.push_back(std::move(arg));
    return args;
}

}  // namespace tarnwick::platform
