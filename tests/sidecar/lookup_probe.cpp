// Prints what the server lookup finds for the executable it runs as: the program and each fixed
// argument on a line, or "error: " and the lookup error.
#include <cstdio>

#include "sidecar/find_sidecar.hpp"

int main() {
    auto spec = tarnwick::find_sidecar();
    if (!spec) {
        std::printf("error: %s\n", spec.error().c_str());
        return 0;
    }
    std::printf("%s\n", spec->program.c_str());
    for (const auto& arg : spec->args) std::printf("%s\n", arg.c_str());
    return 0;
}
