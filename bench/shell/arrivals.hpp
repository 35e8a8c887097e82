#pragma once
// What each side of the round-trip benchmark prints when its page is done: the page's report on one
// line, then the arrival time of every call in the program, in microseconds after the first, on the next.
#include <chrono>
#include <cstdio>
#include <vector>

namespace tarnwick::bench {

using ArrivalClock = std::chrono::steady_clock;

inline void print_report(const char* report, const std::vector<ArrivalClock::time_point>& arrivals) {
    std::printf("%s\n", report);
    for (const auto& at : arrivals)
        std::printf("%.1f ", std::chrono::duration<double, std::micro>(at - arrivals.front()).count());
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace tarnwick::bench
