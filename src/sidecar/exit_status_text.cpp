/*
 * Names a server's exit status for messages: a signal death gives its number, its name when one is
 * known and any core dump; otherwise the exit code.
 */
#include "sidecar/exit_status_text.hpp"

#include <fmt/format.h>

namespace tarnwick {

std::string exit_status_text(const platform::ExitStatus& status) {
    if (auto signal = status.signal()) {
        auto name = platform::signal_name(*signal);
        std::string text = name ? fmt::format("signal: {} ({})", *signal, *name) : fmt::format("signal: {}", *signal);
        if (status.core_dumped()) text += " (core dumped)";
        return text;
    }
    const std::uint32_t code = *status.code();
    // A code with the top bit set prints in hex, so 3221225477 reads as "0xc0000005".
    if (code & 0x8000'0000U) return fmt::format("exit code: 0x{:x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace tarnwick
