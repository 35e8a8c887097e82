#pragma once
// UTF-8 checks for text that comes from the system as raw bytes.
#include <string>
#include <string_view>

namespace tarnwick::base {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each ill-formed sequence (its longest valid-looking start) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tarnwick::base
