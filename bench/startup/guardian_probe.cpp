// Starts the guardian as main does (or, with "anchor", does the same without it) and prints how many
// microseconds that took; startup_bench runs it.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/guardian.hpp"

int main(int argc, char** argv) {
    const bool anchor = argc > 1 && std::strcmp(argv[1], "anchor") == 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!anchor) tarnwick::platform::start_guardian();
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("%.1f\n", std::chrono::duration<double, std::micro>(t1 - t0).count());
    return 0;
}
