#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding required) with the decoder's own error texts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::updater {

// Encodes with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view text);

// Decodes canonical padded Base64. When several faults apply, the first of these wins:
//   1. "Invalid symbol {byte}, offset {i}." for the first byte that is neither in the alphabet nor part
//      of the run of "=" that ends the text;
//   2. "Invalid input length: {n}" (n = whole text length) when the symbols before the padding leave
//      one symbol over (their count is 1 more than a multiple of 4), which can encode no byte;
//   3. "Invalid padding" when the number of trailing "=" is not the one that completes the last group;
//   4. "Invalid last symbol {byte}, offset {i}." when the last symbol carries bits that encode nothing.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace tarnwick::updater
