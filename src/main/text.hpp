#pragma once
// Small text helpers for the program's messages.
#include <string>
#include <string_view>

namespace tarnwick {

// The text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote_string(std::string_view text);

}  // namespace tarnwick
