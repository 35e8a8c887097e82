#pragma once
// Fatal errors: an unrecoverable failure carries its message and the source position of the failing
// step, unwinds the failing thread and is reported once at the thread's boundary.
#include <source_location>
#include <stdexcept>
#include <string>

namespace tarnwick::platform {

class FatalError : public std::runtime_error {
public:
    FatalError(std::string message, std::source_location where = std::source_location::current());
    const std::source_location& where() const noexcept { return where_; }
    // Back-trace captured when the error was raised, empty unless back-traces are enabled.
    const std::string& backtrace() const noexcept { return backtrace_; }

private:
    std::source_location where_;
    std::string backtrace_;
};

// Raises a fatal error with the given message.
[[noreturn]] void fatal(std::string message, std::source_location where = std::source_location::current());

// Writes the fatal-error report to standard error: an empty line, a line naming the current thread,
// its system thread id and the source position, then the message. The first report of a process adds
// a line that tells how to enable back-traces (TARNWICK_BACKTRACE=1) unless they are enabled.
// Writing never fails: without a standard error stream the text is dropped.
void report_fatal(const FatalError& error);

// Names the calling thread for fatal-error reports ("main" for the main thread).
void set_current_thread_name(std::string name);

// A failed allocation writes one line with the requested size and aborts without unwinding.
void install_allocation_failure_handler();

// The exit code of a process ended by a fatal error.
inline constexpr int kFatalExitCode = 101;

}  // namespace tarnwick::platform
