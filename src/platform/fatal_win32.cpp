#include "platform/fatal_os.hpp"

#include <fmt/format.h>

#include "platform/win32.hpp"

namespace tarnwick::platform::os {

std::uint64_t current_thread_id() noexcept { return ::GetCurrentThreadId(); }

std::string capture_backtrace() {
    void* frames[64];
    const USHORT n = ::RtlCaptureStackBackTrace(0, 64, frames, nullptr);
    std::string out = "stack backtrace:\n";
    for (USHORT i = 0; i < n; ++i) out += fmt::format("  {:2}: {}\n", i, frames[i]);
    return out;
}

void write_stderr(std::string_view text) noexcept {
    // A windowed program started without a standard error has no handle here: the text is dropped.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        if (!::WriteFile(err, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

// The fail-fast service ends the process with STATUS_STACK_BUFFER_OVERRUN (0xC0000409) and runs no
// handler of the program.
void fail_fast() noexcept {
    // The fail-fast request is software interrupt 0x29 with the reason in the first argument register.
    asm volatile("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
    ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

}  // namespace tarnwick::platform::os
