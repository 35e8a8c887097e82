#include "platform/handoff.hpp"

#include "platform/win32.hpp"

#include <shellapi.h>

namespace tarnwick::platform {

void shell_execute_open(const std::string& program, const std::string& parameters) noexcept {
    try {
        const std::wstring file = win32::widen(program);
        const std::wstring params = win32::widen(parameters);
        // The outcome is not examined by the caller; a value above 32 would mean success.
        (void)::ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW);
    } catch (...) {
        // Out of memory while converting the texts: the hand-off is not reported either way.
    }
}

bool can_start_program(const std::filesystem::path&) { return true; }

}  // namespace tarnwick::platform
