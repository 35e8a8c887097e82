/*
 * Tests base::GlobPattern: compiling a pattern, matching whole texts, returning the pattern text,
 * refusing malformed patterns, staying fast with many stars, and matching the same after a copy or
 * a move. Each table test runs every row under SCOPED_TRACE, so a failure names its pattern and
 * text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/glob.hpp"

namespace tarnwick::base {
namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(GlobPattern, matches_stars_single_characters_classes_and_escapes) {
    // Matches cover the whole text and are case-sensitive. '?' and class ranges work on
    // characters, so "é" counts as one. A ']' first or a '-' last in a class is literal, and a
    // backslash makes the next character literal.
    const MatchCase cases[] = {
        {"*", "main", true},
        {"*", "", true},
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main ", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"?", "", false},
        {"?", "é", true},  // one character, two bytes
        {"??", "é", false},
        {"win*", "window-2", true},
        {"*-2", "window-2", true},
        {"*-2", "window-20", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyd", false},
        {"*a*b", "xxaxxbc", false},
        {"w[0-9]", "w7", true},
        {"w[0-9]", "wx", false},
        {"w[!0-9]", "wx", true},
        {"w[^0-9]", "w7", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[é-ê]", "ê", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a\\?", "a?", true},
        {"\\[x]", "[x]", true},
        {"*.localhost", "tarnwick.localhost", true},
        {"http://localhost:*/*", "http://localhost:8100/ui/index.html", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        auto pattern = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error();
        EXPECT_EQ(pattern->matches(c.text), c.matches);
        EXPECT_EQ(pattern->as_str(), c.pattern);
    }
}

TEST(GlobPattern, refuses_malformed_patterns_naming_the_fault) {
    const struct {
        const char* pattern;
        const char* fault;
    } cases[] = {
        {"[abc", "unclosed character class"}, {"w[", "unclosed character class"}, {"[]", "unclosed character class"},
        {"a\\", "dangling escape"},           {"[z-a]", "reversed range"},
    };
    // "[]" counts as unclosed because a ']' right after '[' is a literal member, as the "[]]" row
    // in the match table shows. Only a substring of the error is checked, so the message can hold
    // more than the fault's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto pattern = GlobPattern::compile(c.pattern);
        ASSERT_FALSE(pattern.has_value());
        EXPECT_NE(pattern.error().find(c.fault), std::string::npos) << pattern.error();
    }
}

TEST(GlobPattern, many_stars_against_a_long_near_miss_finish_without_exponential_backtracking) {
    // A backtracking matcher explores about C(4000, 12) ways here; this one grows one star's run at a time.
    auto pattern = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern.has_value());
    const std::string text(4000, 'a');
    // The text has no 'b', so the match must fail; with one 'b' appended it must succeed.
    EXPECT_FALSE(pattern->matches(text));
    EXPECT_TRUE(pattern->matches(text + "b"));
}

TEST(GlobPattern, copies_match_like_the_original) {
    auto pattern = GlobPattern::compile("w[0-9]*");
    ASSERT_TRUE(pattern.has_value());
    const GlobPattern copy = *pattern;
    // The original is moved from only after the copy is taken, so the copy and the moved-to
    // pattern are checked independently.
    GlobPattern moved = std::move(*pattern);
    EXPECT_TRUE(copy.matches("w1x"));
    EXPECT_TRUE(moved.matches("w1x"));
    EXPECT_FALSE(copy.matches("wx"));
}

}  // namespace
}  // namespace tarnwick::base
