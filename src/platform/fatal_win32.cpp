#include "platform/fatal_os.hpp"

#include <algorithm>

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

namespace {

// A console shows bytes in its own code page, so the text goes to it as UTF-16, which it shows right
// whatever that is (the dash of the skip line, names in any script). Converted in pieces on the stack.
void write_console(HANDLE console, std::string_view text) noexcept {
    constexpr std::size_t kPiece = 1024;
    wchar_t wide[kPiece];  // UTF-8 never needs more UTF-16 units than it has bytes
    while (!text.empty()) {
        std::size_t take = std::min(text.size(), kPiece);
        // A piece ends between two characters, never inside one.
        while (take < text.size() && take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
        if (take == 0) take = std::min(text.size(), kPiece);
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take), wide, kPiece);
        DWORD written = 0;
        if (n <= 0 || !::WriteConsoleW(console, wide, static_cast<DWORD>(n), &written, nullptr)) return;
        text.remove_prefix(take);
    }
}

}  // namespace

void write_stderr(std::string_view text) noexcept {
    // A windowed program started without a standard error has no handle here: the text is dropped.
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    if (DWORD mode = 0; ::GetConsoleMode(err, &mode)) return write_console(err, text);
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
