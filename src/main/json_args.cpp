/*
 * Turns the page's JSON argument values into a port number or an optional text, with the error
 * texts the page receives.
 */
#include "main/json_args.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace tarnwick {

using base::describe_json_value;

std::expected<std::uint16_t, std::string> json_to_u16(const base::Json& value) {
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    // Unsigned values are tested first because they need only the upper bound: 70000 gives
    // "invalid value". A signed integer such as -1 also gives "invalid value", and a float such as
    // 8101.0 gives "invalid type".
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= kMax) return static_cast<std::uint16_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= kMax) return static_cast<std::uint16_t>(n);
    } else {
        return std::unexpected("invalid type: " + describe_json_value(value) + ", expected u16");
    }
    // Reached only for an integer outside 0..65535.
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected u16");
}

std::expected<std::optional<std::string>, std::string> json_to_optional_text(const base::Json& value) {
    // Null means no character, while an empty string stays a present, empty text.
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected a string");
}

}  // namespace tarnwick
