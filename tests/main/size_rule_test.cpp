/*
 * Checks main_window_size, which turns the primary-monitor query into an inner and a minimum
 * window size. The expected values follow one rule. Each work-area side is divided by the scale
 * factor and multiplied by 0.92. The result is held between a 900 by 560 floor and a 1400 by 900
 * cap, but never goes past the work area itself. A failed query, no monitor, or a zero or NaN
 * result falls back to 1400 by 900 with a 900 by 560 minimum.
 */
#include "main/size_rule.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Primary = std::expected<std::optional<shell::Monitor>, std::string>;

// The work area equals the full size here, so only the second test can tell them apart.
Primary monitor(std::uint32_t width, std::uint32_t height, double scale) {
    shell::Monitor m;
    m.name = "primary";
    m.size = {width, height};
    m.work_area_size = {width, height};
    m.scale_factor = scale;
    return m;
}

struct Case {
    const char* name;
    Primary primary;
    double width, height, min_width, min_height;
};

// Sizes are compared exactly: the builder receives the doubles as computed, never rounded.
TEST(main_window_size, follows_the_work_area_between_floor_and_cap) {
    // Worked example at 120 dpi: 1280 by 680 over 1.25 is 1024 by 544. 1024 × 0.92 = 942.08 clears
    // the floor, but 544 is below 560, so the height and the minimum height both drop to the whole
    // 544.
    const Case cases[] = {
        {"full hd at 1.0 is capped", monitor(1920, 1040, 1.0), 1400, 900, 900, 560},
        {"1366x728 gives fractional sides", monitor(1366, 728, 1.0), 1256.72, 669.76, 900, 560},
        {"120 dpi: the work-area height beats 92 %", monitor(1280, 680, 1.25), 942.08, 544, 900, 544},
        {"smaller than the floor: the whole work area", monitor(800, 560, 1.0), 800, 560, 800, 560},
        {"192 dpi keeps the double's last bit", monitor(2560, 1400, 2.0), 1177.6000000000001, 644, 900, 560},
        {"144 dpi 4k is capped", monitor(3840, 2080, 1.5), 1400, 900, 900, 560},
        {"between floor and floor/0.92 the floor wins", monitor(950, 600, 1.0), 900, 560, 900, 560},
        {"just at the cap threshold", monitor(1522, 979, 1.0), 1400, 900, 900, 560},
        {"zero width falls back", monitor(0, 1040, 1.0), 1400, 900, 900, 560},
        {"zero height falls back", monitor(1920, 0, 1.0), 1400, 900, 900, 560},
        {"a zero scale over a zero side is no number", monitor(0, 0, 0.0), 1400, 900, 900, 560},
        {"a NaN scale falls back", monitor(1920, 1080, std::numeric_limits<double>::quiet_NaN()), 1400, 900, 900, 560},
        {"the monitor query failed", std::unexpected(std::string("no display")), 1400, 900, 900, 560},
        {"no monitor", std::optional<shell::Monitor>{}, 1400, 900, 900, 560},
    };
    for (const Case& c : cases) {
        // The case name labels any failing expectation, so one bad row is identified without
        // stopping the loop.
        SCOPED_TRACE(c.name);
        const MainWindowSize size = main_window_size(c.primary);
        EXPECT_EQ(size.inner.width, c.width);
        EXPECT_EQ(size.inner.height, c.height);
        EXPECT_EQ(size.min.width, c.min_width);
        EXPECT_EQ(size.min.height, c.min_height);
    }
}

TEST(main_window_size, reads_the_work_area_not_the_full_monitor) {
    Primary primary = monitor(1920, 1080, 1.0);
    // At full size the width would be capped at 1400. Here 1000 × 0.92 = 920, and 600 × 0.92 = 552
    // rises to the 560 floor, which shows the work area is the one read.
    primary->value().work_area_size = {1000, 600};
    const MainWindowSize size = main_window_size(primary);
    EXPECT_EQ(size.inner.width, 920.0);
    EXPECT_EQ(size.inner.height, 560.0);
}

}  // namespace
}  // namespace tarnwick
