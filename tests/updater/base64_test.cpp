// Base64 decoding of the update checker's key and signature settings, with the decoder's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/base64.hpp"

namespace tarnwick::updater {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, decodes_what_it_encodes_for_every_group_length_and_every_byte_value) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::vector<std::string> cases{"", "f", "fo", "foo", "foob", "fooba", "foobar", all, all + "x", all + "xy"};
    for (const auto& text : cases) {
        SCOPED_TRACE(text.size());
        const auto encoded = base64_encode(text);
        EXPECT_EQ(encoded.size() % 4, 0u);
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(as_text(*decoded), text);
    }
    // RFC 4648 test vectors.
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
    EXPECT_EQ(base64_encode(std::string("\xfb\xff", 2)), "+/8=");
}

TEST(Base64, malformed_input_gives_the_decoder_texts_with_a_fixed_precedence) {
    struct Case {
        std::string input;
        std::string error;
    };
    const std::vector<Case> cases{
        // Symbols first: a bad byte anywhere wins over every other fault.
        {"Zm9v-mFy", "Invalid symbol 45, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm9 ", "Invalid symbol 32, offset 3."},
        {"Zm=vYmFy", "Invalid symbol 61, offset 2."},   // "=" inside the text is a symbol fault
        {"Zm9vY_FyZ", "Invalid symbol 95, offset 5."},  // also wins over the bad length
        {"QQ==QQ==", "Invalid symbol 61, offset 2."},   // padding in the middle
        {std::string("Zm9\xc3\xa9", 5), "Invalid symbol 195, offset 3."},
        // Then the length: one symbol over a full group can encode no byte.
        {"Zm9vY", "Invalid input length: 5"},
        {"Zm9vY===", "Invalid input length: 8"},
        {"Q", "Invalid input length: 1"},
        {"=", "Invalid padding"},
        // Then the padding: exactly what completes the last group.
        {"Zm9vYg", "Invalid padding"},
        {"Zm9vYg=", "Invalid padding"},
        {"Zm9vYmE", "Invalid padding"},
        {"Zm9vYmE==", "Invalid padding"},
        {"Zm9v=", "Invalid padding"},
        {"Zm9vYg===", "Invalid padding"},
        // Then the last symbol: bits that encode nothing must be zero.
        {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
        {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"Zm9vYh=", "Invalid padding"},  // padding is judged before the last symbol
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto decoded = base64_decode(c.input);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(Base64, a_placeholder_of_capitals_and_underscores_fails_at_its_first_underscore) {
    // Placeholder-style texts of 39 characters: capitals and underscores only.
    const std::vector<std::string> placeholders{
        "REPLACE_WITH_THE_UPDATER_PUBLIC_KEY_NOW",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL_",
        "_______________________________________",
    };
    for (const auto& text : placeholders) {
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 39u);
        const auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), "Invalid symbol 95, offset " + std::to_string(text.find('_')) + ".");
    }
}

}  // namespace
}  // namespace tarnwick::updater
