#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "sidecar/readiness.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {
namespace {

// Runs the program's own port range to its end, whichever of its ports other programs hold: a
// missing server program makes every free port a failed start, which consumes it.
TEST(SidecarDefaultRange, the_program_range_ends_with_the_exact_exhaustion_text) {
    SidecarManager manager(SidecarSpec{"/nonexistent/tarnwick-server", {}});
    EXPECT_EQ(manager.next_port(), 8100);
    ::testing::internal::CaptureStderr();
    std::string error;
    for (int i = 0; i <= 100; ++i) {
        auto port = manager.spawn(std::nullopt);
        ASSERT_FALSE(port);
        error = port.error();
        if (error != "Failed to spawn tarnwick-server: No such file or directory") break;
    }
    const std::string skipped = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, "No free port in 8100-8200; close some sessions and retry");
    EXPECT_EQ(manager.next_port(), 8200);
    std::istringstream lines(skipped);
    const std::regex skip_line("Port 81[0-9][0-9] is in use by another process \u2014 skipping");
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, skip_line)) << line;

    ::testing::internal::CaptureStderr();
    auto again = manager.spawn("x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No free port in 8100-8200; close some sessions and retry");
}

// The program's timings, transcribed: a 60 s readiness limit with 200 ms between attempts, and 2 s of
// grace after the tree stop, polled every 100 ms. Tests elsewhere shorten them; these are the defaults.
TEST(SidecarDefaults, the_program_waits_and_stops_with_its_fixed_timings) {
    using namespace std::chrono_literals;
    const ReadinessLimits readiness;
    EXPECT_EQ(readiness.deadline, 60s);
    EXPECT_EQ(readiness.retry_sleep, 200ms);
    const SidecarOptions stop;
    EXPECT_EQ(stop.kill_grace, 2s);
    EXPECT_EQ(stop.kill_poll, 100ms);
    EXPECT_EQ(stop.first_port, 8100);
    EXPECT_EQ(stop.port_limit, 8200);
}

}  // namespace
}  // namespace tarnwick
