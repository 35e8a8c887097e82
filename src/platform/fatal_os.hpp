#pragma once
// What the fatal-error report and the allocation-failure handler need from the system.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform::os {

// The system's id of the calling thread.
std::uint64_t current_thread_id() noexcept;

// The calling thread's stack as "stack backtrace:" and one line per frame.
std::string capture_backtrace();

// Writes the whole text to standard error; a missing or closed stream drops it. Allocates nothing.
void write_stderr(std::string_view text) noexcept;

// Ends the process at once through the system's fail-fast service: nothing is unwound or flushed.
[[noreturn]] void fail_fast() noexcept;

}  // namespace tarnwick::platform::os
