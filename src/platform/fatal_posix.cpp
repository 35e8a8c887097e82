/*
 * A FatalError carries its source location. It also carries a backtrace captured at construction
 * when TARNWICK_BACKTRACE is set to anything other than empty or "0". report_fatal writes the
 * error to standard error with the thread's name and kernel id. The global operator new is
 * replaced so that a failed malloc prints the requested size and aborts without unwinding. A
 * new-handler covers the allocations that do not pass through those operators. Reports share one
 * atomic flag, so the hint about the variable appears at most once per process.
 */
#include "platform/fatal.hpp"

#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick::platform {
namespace {

// Each thread has its own name, and a thread that never sets one reports as "<unnamed>".
thread_local std::string t_thread_name = "<unnamed>";
std::atomic<bool> g_reported_once{false};

bool backtraces_enabled() {
    const char* v = std::getenv("TARNWICK_BACKTRACE");
    // For example, an unset, empty or "0" value disables backtraces, while "1" or "full" enables
    // them.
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
void write_stderr(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void allocation_failed(std::size_t size) {
    // Formatting could allocate; the line is built in a fixed buffer.
    char line[96];
    // snprintf returns the untruncated length, so n is clamped to the 95 characters the 96-byte
    // buffer holds before its terminator.
    int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (n > 0) write_stderr(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
    std::abort();
}

[[noreturn]] void on_allocation_failure() {
    // Only allocations that do not come through the operators below reach this handler; they carry no size.
    write_stderr("memory allocation failed\n");
    std::abort();
}

void* allocate_or_fail(std::size_t size) {
    // malloc(0) may return null, which would look like a failure, so a zero-size request asks for
    // one byte.
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    allocation_failed(size);
}

}  // namespace

FatalError::FatalError(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where) {
    // The backtrace is captured here, at the throw inside fatal, so it shows where the error arose
    // rather than where it was caught.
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

// A failed allocation is reported with its size and ends the process at once, without unwinding.
void* operator new(std::size_t size) { return tarnwick::platform::allocate_or_fail(size); }
// The array form takes the same path, so a failed array allocation is reported and aborts in the
// same way.
void* operator new[](std::size_t size) { return tarnwick::platform::allocate_or_fail(size); }
// Every delete form calls free, matching the malloc in allocate_or_fail, and the sized forms
// ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
