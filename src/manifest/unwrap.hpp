#pragma once
// The context builder's one failure point for parse results of its own constants.
#include <expected>
#include <string>
#include <utility>

namespace tarnwick::manifest {

// Raises the fatal error for a failed parse; every caller shares its source position.
[[noreturn]] void fail_unexpected_error(const std::string& error);

template <class T>
T unwrap(std::expected<T, std::string> result) {
    if (!result) fail_unexpected_error(result.error());
    return std::move(*result);
}

}  // namespace tarnwick::manifest
