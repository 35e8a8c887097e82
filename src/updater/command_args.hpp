#pragma once
// Readers for the update checker's command arguments, with the shell's argument-error texts.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

namespace tarnwick::updater {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// The value of an optional argument: nothing when the key is absent or null.
[[nodiscard]] std::expected<std::optional<base::Json>, std::string> optional_arg(const shell::InvokeMessage& message,
                                                                                 const std::string& key);
// The value of a required argument (the shell's "missing required key" text when absent).
[[nodiscard]] std::expected<base::Json, std::string> required_arg(const shell::InvokeMessage& message,
                                                                  const std::string& key);

// "headers": a list of [name, value] pairs of texts; nothing when absent.
[[nodiscard]] std::expected<std::optional<HeaderPairs>, std::string> headers_arg(const shell::InvokeMessage& message);
// "timeout": unsigned milliseconds; nothing when absent.
[[nodiscard]] std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(
    const shell::InvokeMessage& message);
// An unsigned 32-bit number such as a resource id.
[[nodiscard]] std::expected<std::uint32_t, std::string> u32_arg(const shell::InvokeMessage& message,
                                                                const std::string& key);
// An optional text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> text_arg(const shell::InvokeMessage& message,
                                                                              const std::string& key);

}  // namespace tarnwick::updater
