#include "main/json_args.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "main/text.hpp"

namespace tarnwick {
namespace {

// Shortest text that reads back as the same double, always marked as a float ("1000.0", "8100.5").
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_json_value(const shell::Json& value) {
    switch (value.type()) {
    case shell::Json::value_t::null: return "null";
    case shell::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case shell::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case shell::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case shell::Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case shell::Json::value_t::string: return "string " + quote_string(value.get_ref<const std::string&>());
    case shell::Json::value_t::array: return "sequence";
    case shell::Json::value_t::object: return "map";
    case shell::Json::value_t::binary: return "byte array";
    case shell::Json::value_t::discarded: break;
    }
    return "unknown value";
}

std::expected<std::uint16_t, std::string> json_to_u16(const shell::Json& value) {
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= kMax) return static_cast<std::uint16_t>(n);
    } else if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= kMax) return static_cast<std::uint16_t>(n);
    } else {
        return std::unexpected("invalid type: " + describe_json_value(value) + ", expected u16");
    }
    return std::unexpected("invalid value: " + describe_json_value(value) + ", expected u16");
}

std::expected<std::optional<std::string>, std::string> json_to_optional_text(const shell::Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected a string");
}

}  // namespace tarnwick
