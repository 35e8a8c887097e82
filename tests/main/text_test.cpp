/*
 * Checks quote_string, which wraps text in double quotes and escapes it, and lossy_utf8, which
 * keeps valid UTF-8 and substitutes a replacement sequence for invalid input.
 */
#include "main/text.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(quote_string, escapes_quotes_backslashes_and_control_characters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"No server/bin/python3 beside the executable.", R"("No server/bin/python3 beside the executable.")"},
        {R"(No server\python.exe)", R"("No server\\python.exe")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0!", 5), R"("nul\0!")"},
        {"\x1b[0m\x7f", R"("\u001b[0m\u007f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(quote_string(in), out);
    }
}

TEST(lossy_utf8, keeps_valid_text_and_replaces_each_broken_sequence_once) {
    // The cases show that a truncated multi-byte form costs one replacement. Overlong, surrogate
    // and out-of-range forms cost one per byte.
    const std::string fffd = "\xef\xbf\xbd";
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/tarnwick/server/bin/python3", "/opt/tarnwick/server/bin/python3"},
        {"caf\xc3\xa9 \xf0\x9f\x90\x8d", "caf\xc3\xa9 \xf0\x9f\x90\x8d"},
        {"/tmp/\xff/x", "/tmp/" + fffd + "/x"},
        {"a\xc3", "a" + fffd},                      // truncated at the end
        {"\xe2\x82x", fffd + "x"},                  // truncated three-byte form: one replacement
        {"\xc0\xaf", fffd + fffd},                  // overlong: each byte on its own
        {"\xed\xa0\x80", fffd + fffd + fffd},       // surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(out);
        EXPECT_EQ(lossy_utf8(in), out);
    }
}

}  // namespace
}  // namespace tarnwick
