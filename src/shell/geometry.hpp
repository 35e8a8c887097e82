#pragma once
// Sizes, positions and monitors: plain values, used without the rest of the shell.
#include <cstdint>
#include <string>

namespace tarnwick::shell {

struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};
struct LogicalSize {
    double width = 0, height = 0;
};

struct Monitor {
    std::string name;
    PhysicalSize size;
    PhysicalPosition position;
    PhysicalSize work_area_size;
    PhysicalPosition work_area_position;
    double scale_factor = 1.0;  // effective DPI / 96
};

}  // namespace tarnwick::shell
