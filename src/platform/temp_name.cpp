/*
 * Draws names made of the prefix and six characters picked uniformly from 62 letters and digits,
 * using a generator seeded once per object.
 */
#include "platform/temp_name.hpp"

namespace tarnwick::platform {

TempNames::TempNames() : random_(std::random_device{}()) {}

std::string TempNames::next(std::string_view prefix) {
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += kChars[pick(random_)];
    return name;
}

}  // namespace tarnwick::platform
