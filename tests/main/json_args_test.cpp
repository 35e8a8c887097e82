/*
 * Table-driven checks of the JSON argument converters. json_to_u16 may accept only integer JSON
 * values in 0..65535, and json_to_optional_text only strings and null. Every other value must give
 * an exact error message that names the JSON type and, for scalars, quotes the value.
 */
#include "main/json_args.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using base::Json;

// json is the text to parse; expected is either the port or the exact error message.
struct U16Case {
    const char* json;
    std::expected<std::uint16_t, std::string> expected;
};

TEST(json_to_u16, accepts_exactly_the_integers_of_a_port_and_names_everything_else) {
    // "-0" parses as an integer and is accepted as 0, while 8100.0 and 1e3 are floating point and
    // refused although their value is a whole port; 1e3 is quoted as 1000.0, as the value rather
    // than as written. The 64-bit limits must be named in full, not wrapped into range.
    const U16Case cases[] = {
        {"0", 0},
        {"8100", 8100},
        {"65535", 65535},
        {"-0", 0},
        {"65536", std::unexpected("invalid value: integer `65536`, expected u16")},
        {"-1", std::unexpected("invalid value: integer `-1`, expected u16")},
        {"18446744073709551615", std::unexpected("invalid value: integer `18446744073709551615`, expected u16")},
        {"-9223372036854775808", std::unexpected("invalid value: integer `-9223372036854775808`, expected u16")},
        {"8100.5", std::unexpected("invalid type: floating point `8100.5`, expected u16")},
        {"8100.0", std::unexpected("invalid type: floating point `8100.0`, expected u16")},
        {"1e3", std::unexpected("invalid type: floating point `1000.0`, expected u16")},
        {"-0.25", std::unexpected("invalid type: floating point `-0.25`, expected u16")},
        {"1e300", std::unexpected("invalid type: floating point `1e+300`, expected u16")},
        {"null", std::unexpected("invalid type: null, expected u16")},
        {"true", std::unexpected("invalid type: boolean `true`, expected u16")},
        {"false", std::unexpected("invalid type: boolean `false`, expected u16")},
        {R"("8100")", std::unexpected(R"(invalid type: string "8100", expected u16)")},
        {R"("a\"b\\c\nd")", std::unexpected(R"(invalid type: string "a\"b\\c\nd", expected u16)")},
        {R"("\u0001")", std::unexpected(R"(invalid type: string "\u0001", expected u16)")},
        {"[8100]", std::unexpected("invalid type: sequence, expected u16")},
        {"[]", std::unexpected("invalid type: sequence, expected u16")},
        {R"({"port":8100})", std::unexpected("invalid type: map, expected u16")},
    };
    for (const U16Case& c : cases) {
        // SCOPED_TRACE tags any failure with the input text, so the failing row of the table can
        // be found.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_to_u16(Json::parse(c.json)), c.expected);
    }
}

// A nullopt inside expected stands for JSON null, as distinct from the empty string.
struct TextCase {
    const char* json;
    std::expected<std::optional<std::string>, std::string> expected;
};

TEST(json_to_optional_text, takes_strings_and_null_and_refuses_every_other_value) {
    // The empty string and a string holding quotes and spaces must come back unchanged; only null
    // maps to an empty optional.
    const TextCase cases[] = {
        {R"("Ada")", std::optional<std::string>("Ada")},
        {R"("")", std::optional<std::string>("")},
        {R"(" -c \"x\" ")", std::optional<std::string>(R"( -c "x" )")},
        {"null", std::optional<std::string>()},
        {"5", std::unexpected("invalid type: integer `5`, expected a string")},
        {"-5", std::unexpected("invalid type: integer `-5`, expected a string")},
        {"1.5", std::unexpected("invalid type: floating point `1.5`, expected a string")},
        {"true", std::unexpected("invalid type: boolean `true`, expected a string")},
        {R"(["Ada"])", std::unexpected("invalid type: sequence, expected a string")},
        {R"({"name":"Ada"})", std::unexpected("invalid type: map, expected a string")},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_to_optional_text(Json::parse(c.json)), c.expected);
    }
}

}  // namespace
}  // namespace tarnwick
