#pragma once
// The default window icon: 16 x 16 RGBA pixels, constant data referred to in place.
#include <array>
#include <cstdint>

namespace tarnwick::manifest {

inline constexpr std::uint32_t kWindowIconSide = 16;
extern const std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4> kWindowIconRgba;

}  // namespace tarnwick::manifest
