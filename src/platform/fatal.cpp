#include "platform/fatal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "platform/fatal_os.hpp"

namespace tarnwick::platform {
namespace {

thread_local std::string t_thread_name = "<unnamed>";
std::atomic<bool> g_reported_once{false};

// The source file's path below the source root, so that reports do not carry the build machine's
// folders. The compiler names the file by its absolute path, or, behind a compiler cache, by a path
// relative to the build folder, which lies inside the source tree.
std::string_view below_source_root(std::string_view file) {
    constexpr std::string_view root = TARNWICK_SOURCE_ROOT "/";
    if (file.starts_with(root)) return file.substr(root.size());
    while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.find('/') + 1);
    return file;
}

bool backtraces_enabled() {
    const char* v = std::getenv("TARNWICK_BACKTRACE");
    return v && *v && std::strcmp(v, "0") != 0;
}

[[noreturn]] void allocation_failed(std::size_t size) {
    // Formatting could allocate; the line is built in a fixed buffer.
    char line[96];
    int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    if (n > 0)
        os::write_stderr(std::string_view(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1)));
    os::fail_fast();
}

[[noreturn]] void on_allocation_failure() {
    // Only allocations that do not come through the operators below reach this handler; they carry no size.
    os::write_stderr("memory allocation failed\n");
    os::fail_fast();
}

void* allocate_or_fail(std::size_t size) {
    if (size == 0) size = 1;
    if (void* p = std::malloc(size)) return p;
    allocation_failed(size);
}

}  // namespace

FatalError::FatalError(std::string message, std::source_location where)
    : std::runtime_error(std::move(message)), where_(where) {
    if (backtraces_enabled()) backtrace_ = os::capture_backtrace();
}

void fatal(std::string message, std::source_location where) { throw FatalError(std::move(message), where); }

void report_fatal(const FatalError& error) {
    const auto& w = error.where();
    std::string text = fmt::format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", t_thread_name,
                                   os::current_thread_id(), below_source_root(w.file_name()), w.line(), w.column(), error.what());
    if (backtraces_enabled()) {
        text += error.backtrace();
    } else if (!g_reported_once.exchange(true)) {
        text += "note: run with `TARNWICK_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    os::write_stderr(text);
}

void set_current_thread_name(std::string name) { t_thread_name = std::move(name); }

void install_allocation_failure_handler() { std::set_new_handler(on_allocation_failure); }

}  // namespace tarnwick::platform

// A failed allocation is reported with its size and ends the process at once, without unwinding.
void* operator new(std::size_t size) { return tarnwick::platform::allocate_or_fail(size); }
void* operator new[](std::size_t size) { return tarnwick::platform::allocate_or_fail(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
