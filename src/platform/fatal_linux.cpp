/*
 * The Linux side of the fatal-report helpers gets the kernel thread id, a symbolised backtrace, a
 * writer to standard error that resumes after partial writes, and an abort.
 */
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "platform/fatal_os.hpp"

namespace tarnwick::platform::os {

std::uint64_t current_thread_id() noexcept { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::string capture_backtrace() {
    void* frames[64];
    // Only the 64 innermost frames are kept, so a deeper stack loses its outermost callers.
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    std::string out = "stack backtrace:\n";
    for (int i = 0; i < n; ++i) {
        // If backtrace_symbols returns null, each frame prints as "?".
        out += fmt::format("  {:2}: {}\n", i, names ? names[i] : "?");
    }
    std::free(names);
    return out;
}

void write_stderr(std::string_view text) noexcept {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // A zero or negative return, EINTR included, drops the rest of the text instead of
        // retrying.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// The POSIX counterpart of the fail-fast service: SIGABRT, no handlers of the program run.
void fail_fast() noexcept { std::abort(); }

}  // namespace tarnwick::platform::os
