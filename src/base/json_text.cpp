/*
 * Turns strings and JSON values into short texts for messages. quote_string escapes a text inside
 * double quotes. describe_json_value names a value by its kind and, for scalars, by its value as
 * well, writing strings through quote_string and floats through float_text so that a float never
 * reads as an integer.
 */
#include "base/json_text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace tarnwick::base {
namespace {

// Shortest text that reads back as the same double, always marked as a float ("1000.0", "8100.5").
std::string float_text(double value) {
    // These cases come first because fmt prints infinity as "inf", and the check below would turn
    // that into "inf.0".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    std::string text = fmt::format("{}", value);
    // The shortest form of 1000.0 is "1000", which becomes "1000.0"; a text that already has a
    // point or an exponent is left as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string quote_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\u{:04x}", byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string: return "string " + quote_string(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: break;
    }
    return "unknown value";
}

}  // namespace tarnwick::base
