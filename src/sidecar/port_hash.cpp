/*
 * Hashes a port by xoring it with the first key, mixing, adding the second key and mixing again.
 * Each key joins two random_device draws.
 */
#include "sidecar/port_hash.hpp"

#include <random>

namespace tarnwick {
namespace {

std::uint64_t mix(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

std::uint64_t random_key() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

SeededPortHash::SeededPortHash() : k0_(random_key()), k1_(random_key()) {}

std::size_t SeededPortHash::operator()(std::uint16_t port) const noexcept {
    return static_cast<std::size_t>(mix(mix(port ^ k0_) + k1_));
}

}  // namespace tarnwick
