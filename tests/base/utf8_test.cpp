/*
 * Table test checking that is_valid_utf8 accepts exactly the valid inputs and that utf8_lossy
 * leaves valid text unchanged while replacing bad bytes with U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"

namespace tarnwick::base {
namespace {

TEST(Utf8, validity_and_lossy_replacement_follow_the_encoding_rules) {
    // The UTF-8 encoding of U+FFFD. Overlong, surrogate and above-range sequences give one per
    // byte, while a truncated sequence gives a single one: "\xE2\x80" becomes one, and "\xE2\x80x"
    // becomes one followed by the x.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         false, "a" + fffd + "b"},
        {"\xC0\xAF", false, fffd + fffd},                        // overlong form
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x80", false, fffd},                               // truncated at the end
        {"\xE2\x80x", false, fffd + "x"},                        // truncated in the middle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    }
}

}  // namespace
}  // namespace tarnwick::base
