/*
 * Builds the window icon's RGBA bytes at compile time from a character picture, each character
 * becoming one pixel.
 */
#include "manifest/window_icon.hpp"

#include <string_view>

namespace tarnwick::manifest {
namespace {

// A white "T" on a teal tile with rounded corners; "." is transparent.
constexpr std::string_view kRows[kWindowIconSide] = {
    "................", "..############..", ".##############.", ".##############.",
    ".##oooooooooo##.", ".##oooooooooo##.", ".######oo######.", ".######oo######.",
    ".######oo######.", ".######oo######.", ".######oo######.", ".######oo######.",
    ".######oo######.", ".##############.", "..############..", "................",
};

// Any character other than '#' or 'o' gives alpha 0.
constexpr std::array<std::uint8_t, 4> colour(char c) {
    switch (c) {
        case '#': return {0x1F, 0x7A, 0x8C, 0xFF};
        case 'o': return {0xFF, 0xFF, 0xFF, 0xFF};
        default: return {0x00, 0x00, 0x00, 0x00};
    }
}

constexpr std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4> pixels() {
    std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4> out{};
    std::size_t i = 0;
    for (std::string_view row : kRows)
        for (char c : row)
            for (std::uint8_t byte : colour(c)) out[i++] = byte;
    return out;
}

}  // namespace

constinit const std::array<std::uint8_t, kWindowIconSide* kWindowIconSide* 4> kWindowIconRgba = pixels();

}  // namespace tarnwick::manifest
