#include <gtest/gtest.h>

#include <regex>
#include <sstream>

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

}  // namespace
}  // namespace tarnwick
