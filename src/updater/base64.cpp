/*
 * Encodes bytes as padded Base64 and decodes such text back, checking all of it before any byte is
 * produced. A 256-entry table built at compile time maps each byte to its 6-bit value, or to a
 * marker for bytes outside the alphabet, and the decoder uses it both to validate and to gather
 * bits. Encoding takes whole three-byte groups, then pads the one or two bytes left over with '='.
 */
#include "updater/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace tarnwick::updater {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Every real symbol decodes to 0..63, so this marker can never be mistaken for one.
constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotASymbol);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Four symbols for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The three bytes form 24 bits; each 6-bit slice, from the top down, picks one symbol.
        std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One byte left gives two symbols and "==", two bytes left give three symbols and "=": the
    // single byte 'M' (0x4D) gives "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    const std::size_t padding = text.size() - data_len;

    for (std::size_t i = 0; i < data_len; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kDecode[byte] == kNotASymbol) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", byte, i));
    }
    // Symbols in a short group carry 12 or 18 bits, for 1 or 2 bytes. A single leftover symbol's 6
    // bits make no byte. So 2 leftover symbols need "==" and 3 need "=".
    const std::size_t leftover = data_len % 4;
    if (leftover == 1) return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    if (padding != (4 - leftover) % 4) return std::unexpected(std::string("Invalid padding"));
    if (leftover != 0) {
        // The last symbol of a short group holds 2 (after 2 symbols) or 4 (after 3) bits that encode nothing.
        const std::size_t last = data_len - 1;
        const auto byte = static_cast<unsigned char>(text[last]);
        // For "TQ", 'Q' is 16 (binary 010000) and its low 4 bits are zero, so it passes.
        const std::uint8_t unused_mask = leftover == 2 ? 0x0F : 0x03;
        if ((kDecode[byte] & unused_mask) != 0)
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", byte, last));
    }

    std::vector<std::uint8_t> out;
    // The extra 2 covers the one or two bytes a short last group yields.
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_len; ++i) {
        // Each step adds 6 bits and emits the top 8 once there are 8. The count runs 6, 12→4,
        // 10→2, 8→0, so the accumulator stays under 14 bits. The unused bits of a short group are
        // never emitted.
        acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

}  // namespace tarnwick::updater
