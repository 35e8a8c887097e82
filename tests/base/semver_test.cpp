// Semantic versions: parsing with canonical text, the errors, and precedence with build metadata as
// the final tie-break.
#include <gtest/gtest.h>

#include "base/semver.hpp"

namespace tarnwick::base {
namespace {

TEST(semver, valid_versions_parse_to_their_parts_and_print_canonically) {
    // pre and build count the dot-separated identifiers: "rc.1+build.5" has two of each, and
    // "alpha-1.0a.x-y" has three pre-release identifiers, since '-' is allowed inside one.
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::size_t pre, build;
    };
    const Case cases[] = {
        {"1.0.3", 1, 0, 3, 0, 0},
        {"0.0.0", 0, 0, 0, 0, 0},
        {"1.2.0-rc.1+build.5", 1, 2, 0, 2, 2},
        {"1.0.0-alpha-1.0a.x-y", 1, 0, 0, 3, 0},
        {"1.0.3+build", 1, 0, 3, 0, 1},
        {"1.0.0+001.0abc", 1, 0, 0, 0, 2},  // leading zeros are allowed in build metadata
        {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1, 0, 0},
    };
    // Every row is already in canonical form, so to_string must give the input back; the last row
    // is the largest 64-bit value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = Version::parse(c.text);
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre.size(), c.pre);
        EXPECT_EQ(version->build.size(), c.build);
        EXPECT_EQ(version->to_string(), c.text);
    }
}

TEST(semver, malformed_versions_are_refused_with_what_and_where) {
    // Positions are zero-based byte offsets of the faulty identifier or character. In "1.0.0-a..b"
    // the empty identifier starts at 8, the second dot. The overflow rows use
    // 18446744073709551616, one above the 64-bit maximum.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "empty string, expected a semantic version"},
        {"1.0", "unexpected end of input while parsing minor version number separator"},
        {"1", "unexpected end of input while parsing major version number separator"},
        {"v1.0.0", "unexpected character 'v' while parsing major version number at position 0"},
        {"01.0.0", "invalid leading zero in major version number at position 0"},
        {"1.00.0", "invalid leading zero in minor version number at position 2"},
        {"1.0.3x", "unexpected character 'x' after patch version number at position 5"},
        {"1.0.3 ", "unexpected character ' ' after patch version number at position 5"},
        {"1.0.0-", "empty identifier in pre-release identifier at position 6"},
        {"1.0.0-a..b", "empty identifier in pre-release identifier at position 8"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier at position 6"},
        {"1.0.0+", "empty identifier in build metadata at position 6"},
        {"1.0.0-a_b", "unexpected character '_' while parsing pre-release identifier at position 7"},
        {"1.0.0+a\x01", "unexpected character byte 0x01 while parsing build metadata at position 7"},
        {"18446744073709551616.0.0", "value of major version number at position 0 does not fit in 64 bits"},
        {"1.0.0-18446744073709551616",
         "value of numeric identifier in pre-release identifier at position 6 does not fit in 64 bits"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto version = Version::parse(text);
        // The streamed to_string runs only if the assertion fails, which is exactly when a value
        // exists.
        ASSERT_FALSE(version) << version->to_string();
        EXPECT_EQ(version.error(), error);
    }
}

TEST(semver, precedence_follows_semver_with_build_metadata_breaking_ties) {
    // Each version is lower than the next.
    const std::string_view ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+0",
        "1.0.0+1",     "1.0.0+10",      "1.0.0+a",
        "1.0.0+a.1",   "1.0.2",         "1.0.3",
        "1.0.3+build", "1.0.4",         "1.1.0",
        "2.0.0",       "10.0.0",
    };
    // The list shows that a pre-release sorts below its release. Numeric identifiers compare as
    // numbers (beta.2 < beta.11) and sort below alphanumeric ones (alpha.1 < alpha.beta). A longer
    // list wins when the shorter one is its prefix. Build metadata follows the same rules, and no
    // build sorts below any build.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + std::string(ascending[i + 1]));
        auto low = Version::parse(ascending[i]);
        auto high = Version::parse(ascending[i + 1]);
        ASSERT_TRUE(low && high);
        // Checking <, > and != separately tests each operator, not just one of them.
        EXPECT_LT(*low, *high);
        EXPECT_GT(*high, *low);
        EXPECT_NE(*low, *high);
    }
    // The same text, build metadata included, must compare equal.
    EXPECT_EQ(*Version::parse("1.0.3+build"), *Version::parse("1.0.3+build"));
}

}  // namespace
}  // namespace tarnwick::base
