#pragma once
// A port hash keyed with fresh random keys per instance, so a table's order differs from run to run.
#include <cstddef>
#include <cstdint>

namespace tarnwick {

class SeededPortHash {
public:
    // Draws a fresh pair of keys.
    SeededPortHash();
    std::size_t operator()(std::uint16_t port) const noexcept;

private:
    std::uint64_t k0_;
    std::uint64_t k1_;
};

}  // namespace tarnwick
