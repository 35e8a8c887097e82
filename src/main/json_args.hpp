#pragma once
// Reading the page commands' argument values from JSON, with the texts the page receives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace tarnwick {

// A non-negative integer not above 65535; otherwise "invalid value: integer `{}`, expected u16"
// for out-of-range integers and "invalid type: {}, expected u16" for every other kind of value.
[[nodiscard]] std::expected<std::uint16_t, std::string> json_to_u16(const base::Json& value);

// A JSON string gives its text and null gives nothing; any other value is
// "invalid type: {}, expected a string".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> json_to_optional_text(const base::Json& value);

}  // namespace tarnwick
