#pragma once
// Progress lines on standard error.
#include <string_view>

namespace tarnwick::platform {

// Writes the text and a line feed to standard error with a single write. Without a standard error stream
// (a windowed program started without one) the line is dropped without error.
void print_stderr(std::string_view line);

// Gives each standard stream that is closed (descriptors 0 to 2 on POSIX) the null device, so that no
// later descriptor (the window system's connection, a socket) can take its number and receive what
// is written to standard error. Call first thing in main. Windows: the C run-time's descriptors 0 to 2.
void open_missing_std_streams() noexcept;

}  // namespace tarnwick::platform
