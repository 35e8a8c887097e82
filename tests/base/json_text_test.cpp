/*
 * Tests that base::quote_string wraps text in double quotes and escapes it as a JSON-style string.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using base::quote_string;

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

}  // namespace
}  // namespace tarnwick
