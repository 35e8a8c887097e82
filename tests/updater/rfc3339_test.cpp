// RFC 3339 dates: parsing with the offset kept, writing back, and the refusals.
#include <gtest/gtest.h>

#include "updater/rfc3339.hpp"

namespace tarnwick::updater {
namespace {

// Checks the RFC 3339 parser and writer from both sides. Each accepted text is parsed, written
// back and compared with the expected text, which shows how the writer normalizes: lowercase
// separators become uppercase, a zero offset is written as Z, trailing zeros of a fraction are
// dropped, and leap seconds survive. Each refused text must give its exact error, naming the value
// or the position of the part that failed.
TEST(rfc3339, dates_parse_and_are_written_back_with_their_offset) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"2020-06-22T19:25:57Z", "2020-06-22T19:25:57Z"},
        {"2024-03-01T10:00:00+05:30", "2024-03-01T10:00:00+05:30"},
        {"2024-03-01T10:00:00-08:00", "2024-03-01T10:00:00-08:00"},
        {"2024-03-01t10:00:00z", "2024-03-01T10:00:00Z"},
        {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00Z"},
        {"2024-03-01T10:00:00.500Z", "2024-03-01T10:00:00.5Z"},
        {"2024-03-01T10:00:00.123456789+01:00", "2024-03-01T10:00:00.123456789+01:00"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"2017-01-01T00:59:60+01:00", "2017-01-01T00:59:60+01:00"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
    };
    // ASSERT ends the test at the first failure, so a failed result is never dereferenced for the
    // comparison.
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(text);
        auto date = parse_rfc3339(text);
        ASSERT_TRUE(date) << date.error();
        auto out = format_rfc3339(*date);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(*out, written);
    }
    // The offset is kept in signed minutes, -(8*60 + 30) = -510, and the fields stay in local
    // time: the hour remains 10 and is not shifted to UTC.
    auto offset = parse_rfc3339("2024-03-01T10:00:00-08:30");
    ASSERT_TRUE(offset);
    EXPECT_EQ(offset->offset_minutes, -510);
    EXPECT_EQ(offset->hour, 10);
}

// Positions are zero-based indices into the text; for example, in "+0100" the '0' that should be
// ':' is at index 22, three after the '+' at 19.
TEST(rfc3339, malformed_dates_are_refused_with_the_failing_part) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "the year must be 4 digits (at position 0)"},
        {"2023-02-29T00:00:00Z", "the day 29 does not exist in 2023-02"},
        {"2024-13-01T00:00:00Z", "the month 13 is out of range (at position 5)"},
        {"2024-04-31T00:00:00Z", "the day 31 does not exist in 2024-04"},
        {"2024-01-01T24:00:00Z", "the hour 24 is out of range (at position 11)"},
        {"2024-01-01T00:60:00Z", "the minute 60 is out of range (at position 14)"},
        {"2024-01-01T12:00:60Z", "the second 60 is only valid at 23:59 UTC"},
        {"2024-01-01T00:00:00", "expected a time offset ('Z', '+HH:MM' or '-HH:MM') at the end of the text"},
        {"2024-01-01 00:00:00Z", "expected 'T' between date and time at position 10"},
        {"2024-01-01T00:00:00+0100", "expected ':' in the offset at position 22"},
        {"2024-01-01T00:00:00.Z", "the fraction of a second has no digits (at position 20)"},
        {"2024-01-01T00:00:00.1234567891Z", "the fraction of a second has more than 9 digits (at position 20)"},
        {"2024-01-01T00:00:00Z trailing", "unexpected text after the offset at position 20"},
        {"24-01-01T00:00:00Z", "the year must be 4 digits (at position 0)"},
    };
    // The leap-second refusal carries no position because it is judged on the time in UTC, which
    // is why 00:59:60 at +01:00 was accepted above.
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto date = parse_rfc3339(text);
        ASSERT_FALSE(date);
        EXPECT_EQ(date.error(), error);
    }
}

}  // namespace
}  // namespace tarnwick::updater
