/*
 * Works out the main window's inner and minimum size from the primary monitor's work area in
 * logical pixels. Any failed query, missing monitor or unusable side falls back to the cap.
 */
#include "main/size_rule.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr double kShare = 0.92;
constexpr shell::LogicalSize kFloor{900.0, 560.0};
constexpr shell::LogicalSize kCap{1400.0, 900.0};
constexpr shell::LogicalSize kFallback = kCap;

double side(double logical, double floor, double cap) {
    const double t = kShare * logical;
    // Below the cap, the side is 92 % but never under the floor, unless the work area is itself
    // smaller than the floor. A 1000-pixel side gives 920, an 800-pixel side gives 800, and a
    // 1920-pixel side gives 1766.4, which is capped to 1400.
    if (t < cap) return std::max(t, std::min(logical, floor));
    return cap;
}

shell::LogicalSize inner_size(const std::expected<std::optional<shell::Monitor>, std::string>& primary) {
    if (!primary || !*primary) return kFallback;
    const shell::Monitor& monitor = **primary;
    const double scale = monitor.scale_factor;
    // Physical pixels are divided by the scale, so 2880 at scale 2 gives 1440 and then a side of
    // 1324.8. A zero scale gives infinity or NaN.
    const double lw = static_cast<double>(monitor.work_area_size.width) / scale;
    const double lh = static_cast<double>(monitor.work_area_size.height) / scale;
    // Written so that a division giving no number (NaN) also falls back.
    if (!(lw > 0.0 && lh > 0.0)) return kFallback;
    return {side(lw, kFloor.width, kCap.width), side(lh, kFloor.height, kCap.height)};
}

}  // namespace

MainWindowSize main_window_size(const std::expected<std::optional<shell::Monitor>, std::string>& primary) {
    const shell::LogicalSize inner = inner_size(primary);
    // The minimum never exceeds the inner size, so on a small work area the minimum equals the
    // inner size.
    return {inner, {std::min(inner.width, kFloor.width), std::min(inner.height, kFloor.height)}};
}

}  // namespace tarnwick
