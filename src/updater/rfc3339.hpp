#pragma once
// RFC 3339 date-times: parsed with their offset kept, written back in RFC 3339 form.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick::updater {

struct DateTime {
    int year = 0, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // local time minus UTC

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; the error says which part is wrong.
[[nodiscard]] std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);
// Writes the value in RFC 3339 form with its own offset ("Z" for a zero offset), the fraction
// without trailing zeros; fails for a value that has no RFC 3339 form.
[[nodiscard]] std::expected<std::string, std::string> format_rfc3339(const DateTime& value);

}  // namespace tarnwick::updater
