/*
 * Quotes text for messages: named escapes for quote, backslash, newline, return, tab and NUL,
 * four-digit hex escapes for other control bytes.
 */
#include "main/text.hpp"

#include <fmt/format.h>

namespace tarnwick {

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

}  // namespace tarnwick
