#pragma once
// Progress lines on standard error.
#include <string_view>

namespace tarnwick::platform {

// Writes the text and a line feed to standard error with a single write. Without a standard error stream
// (a windowed program started without one) the line is dropped without error.
void print_stderr(std::string_view line);

}  // namespace tarnwick::platform
