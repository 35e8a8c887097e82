#pragma once
// Random names for new entries in a shared temporary folder; portable, used by each OS's tempdir.
#include <random>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class TempNames {
public:
    // The same bound on tries as the system's mkdtemp-style helpers: a name space of 62^6 leaves
    // collisions to an attacker who fills the folder on purpose.
    static constexpr int kTries = 1 << 16;

    TempNames();
    // The prefix followed by six random letters or digits.
    std::string next(std::string_view prefix);

private:
    std::mt19937_64 random_;
};

}  // namespace tarnwick::platform
