#include "platform/fatal.hpp"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace tarnwick::platform {
namespace {

thread_local std::string t_thread_name = "<unnamed>";
std::atomic<bool> g_reported_once{false};

bool backtraces_enabled() {
    const char* v = std::getenv("TARNWICK_BACKTRACE");
    return v && *v && std::strcmp(v, "0") != 0;
}

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** names = ::backtrace_symbols(frames, n);
    std::string out = "stack backtrace:\n";
    for (int i = 0; i < n; ++i) {
        out += fmt::format("  {:2}: {}\n", i, names ? names[i] : "?");
    }
    std::free(names);
    return out;
}

// Writes the whole text; a missing or closed standard error drops it silently.
void write_stderr(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void on_allocation_failure() {
    // No size is known to operator new's handler; the message says what failed, then fail fast.
    write_stderr("memory allocation failed\n");
    std::abort();
}

}  // namespace

FatalError::FatalError(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where) {
    if (backtraces_enabled()) backtrace_ = capture_backtrace();
}

void fatal(std::string message, std::source_location where) { throw FatalError(std::move(message), where); }

void report_fatal(const FatalError& error) {
    const auto& w = error.where();
    std::string text = fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", t_thread_name,
                                   static_cast<long>(::syscall(SYS_gettid)), w.file_name(), w.line(),
                                   w.column(), error.what());
    if (backtraces_enabled()) {
        text += error.backtrace();
    } else if (!g_reported_once.exchange(true)) {
        text += "note: run with `TARNWICK_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    write_stderr(text);
}

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }
const std::string& current_thread_name() { return t_thread_name; }

void install_allocation_failure_handler() { std::set_new_handler(on_allocation_failure); }

}  // namespace tarnwick::platform
