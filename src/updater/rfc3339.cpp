/*
 * Parses RFC 3339 date-times into DateTime and writes them back as text. parse_rfc3339 reads the
 * text once, left to right, with one Reader whose cursor only moves forward, and the first field
 * that fails gives the returned message. The day is checked against days_in_month as soon as it is
 * read, because it needs the year and month. The leap-second rule runs last, because it needs the
 * offset. format_rfc3339 checks every field range again, since a DateTime can also be built by
 * hand, and then writes fixed-width fields.
 */
#include "updater/rfc3339.hpp"

#include <fmt/format.h>

#include "base/try.hpp"

namespace tarnwick::updater {
namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1 to 12 so the table index is valid; both callers check that before
    // calling.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Cursor over the text; pos_ is the index of the next unread byte and never goes past
// text_.size().
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `width` decimal digits within [low, high], named `what` in errors.
    [[nodiscard]] std::expected<int, std::string> digits(int width, int low, int high, std::string_view what) {
        // Errors report where the field started, not where the bad character was.
        std::size_t start = pos_;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
                return std::unexpected(fmt::format("the {} must be {} digits (at position {})", what, width, start));
            value = value * 10 + (text_[pos_++] - '0');
        }
        // The range check runs after all digits are read, so a month "13" fails as out of range
        // rather than as a format error; width is at most 4, so value cannot overflow.
        if (value < low || value > high)
            return std::unexpected(fmt::format("the {} {} is out of range (at position {})", what, value, start));
        return value;
    }

    // One of the characters in `allowed`, which the error calls `what`.
    [[nodiscard]] std::expected<char, std::string> one_of(std::string_view allowed, std::string_view what) {
        if (pos_ >= text_.size()) return std::unexpected(fmt::format("expected {} at the end of the text", what));
        char c = text_[pos_];
        if (allowed.find(c) == std::string_view::npos)
            return std::unexpected(fmt::format("expected {} at position {}", what, pos_));
        ++pos_;
        return c;
    }

    bool peek_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool done() const { return pos_ == text_.size(); }
    std::size_t pos() const { return pos_; }

    // One or more digits after ".", kept to nanoseconds.
    [[nodiscard]] std::expected<std::uint32_t, std::string> fraction() {
        std::size_t start = pos_;
        std::uint32_t value = 0;
        int count = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // The 9-digit cap keeps value below 10^9, so it fits in uint32_t.
            if (++count > 9)
                return std::unexpected(
                    fmt::format("the fraction of a second has more than 9 digits (at position {})", start));
            value = value * 10 + static_cast<std::uint32_t>(text_[pos_++] - '0');
        }
        if (count == 0)
            return std::unexpected(fmt::format("the fraction of a second has no digits (at position {})", start));
        // Pads to nanoseconds: ".5" reads 5 with count 1, then eight multiplications by 10 give
        // 500000000.
        for (; count < 9; ++count) value *= 10;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    Reader reader(text);
    DateTime value;
    value.year = TARNWICK_TRY(reader.digits(4, 0, 9999, "year"));
    TARNWICK_TRY(reader.one_of("-", "'-' after the year"));
    value.month = TARNWICK_TRY(reader.digits(2, 1, 12, "month"));
    TARNWICK_TRY(reader.one_of("-", "'-' after the month"));
    value.day = TARNWICK_TRY(reader.digits(2, 1, 31, "day"));
    // Runs before the time is read, so "2023-02-29" fails here whatever follows, while 2024-02-29
    // passes.
    if (value.day > days_in_month(value.year, value.month))
        return std::unexpected(
            fmt::format("the day {} does not exist in {:04}-{:02}", value.day, value.year, value.month));
    // Lowercase 't' is also accepted; format_rfc3339 always writes 'T'.
    TARNWICK_TRY(reader.one_of("Tt", "'T' between date and time"));
    value.hour = TARNWICK_TRY(reader.digits(2, 0, 23, "hour"));
    TARNWICK_TRY(reader.one_of(":", "':' after the hour"));
    value.minute = TARNWICK_TRY(reader.digits(2, 0, 59, "minute"));
    TARNWICK_TRY(reader.one_of(":", "':' after the minute"));
    // 60 is allowed for a leap second, and is checked against the offset further down.
    value.second = TARNWICK_TRY(reader.digits(2, 0, 60, "second"));
    // The fraction is optional; without a '.', nanosecond keeps its default of 0.
    if (reader.peek_is('.')) {
        TARNWICK_TRY(reader.one_of(".", "'.'"));
        value.nanosecond = TARNWICK_TRY(reader.fraction());
    }
    char zone = 0;
    // 'Z' and 'z' leave offset_minutes at 0. "+00:00" and "-00:00" also give 0, so all four are
    // written back as "Z".
    zone = TARNWICK_TRY(reader.one_of("Zz+-", "a time offset ('Z', '+HH:MM' or '-HH:MM')"));
    if (zone == '+' || zone == '-') {
        int hours = 0, minutes = 0;
        hours = TARNWICK_TRY(reader.digits(2, 0, 23, "offset hour"));
        TARNWICK_TRY(reader.one_of(":", "':' in the offset"));
        minutes = TARNWICK_TRY(reader.digits(2, 0, 59, "offset minute"));
        // Local time minus UTC: "-05:30" gives -330 and "+01:00" gives 60.
        value.offset_minutes = (zone == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    // The offset must end the text, so trailing spaces are refused.
    if (!reader.done())
        return std::unexpected(fmt::format("unexpected text after the offset at position {}", reader.pos()));
    if (value.second == 60) {
        // A leap second is only ever inserted as the last second of a UTC day.
        int utc_minutes = ((value.hour * 60 + value.minute - value.offset_minutes) % 1440 + 1440) % 1440;
        if (utc_minutes != 23 * 60 + 59)
            return std::unexpected(std::string("the second 60 is only valid at 23:59 UTC"));
    }
    return value;
}

std::expected<std::string, std::string> format_rfc3339(const DateTime& value) {
    // Each test mirrors a parse limit. The offset range is open at ±1440 because parsing allows at
    // most 23:59 either side. The month is tested before days_in_month is called, so that call
    // always gets a valid month.
    if (value.year < 0 || value.year > 9999 || value.month < 1 || value.month > 12 || value.day < 1 ||
        value.day > days_in_month(value.year, value.month) || value.hour < 0 || value.hour > 23 || value.minute < 0 ||
        value.minute > 59 || value.second < 0 || value.second > 60 || value.nanosecond > 999'999'999 ||
        value.offset_minutes <= -24 * 60 || value.offset_minutes >= 24 * 60)
        return std::unexpected(std::string("the date has no RFC 3339 form"));
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", value.year, value.month, value.day, value.hour,
                                  value.minute, value.second);
    if (value.nanosecond != 0) {
        std::string fraction = fmt::format("{:09}", value.nanosecond);
        // Trims trailing zeros: 120000000 prints as "120000000" and becomes "12". nanosecond is
        // nonzero here, so a non-'0' digit always exists.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += '.' + fraction;
    }
    if (value.offset_minutes == 0) {
        out += 'Z';
    } else {
        // Sign and size are written separately: -330 becomes "-05:30".
        int magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
        out += fmt::format("{}{:02}:{:02}", value.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return out;
}

}  // namespace tarnwick::updater
