#pragma once
// The main window's size, worked out from the primary monitor's work area.
#include <expected>
#include <optional>
#include <string>

#include "shell/geometry.hpp"

namespace tarnwick {

struct MainWindowSize {
    shell::LogicalSize inner;
    shell::LogicalSize min;
};

// 92 % of the work area in logical pixels, at least min(side, floor 900 x 560), at most 1400 x 900;
// 1400 x 900 when the query failed, found no monitor or gave a side that is not above zero.
// The sizes stay fractional; the minimum is min(size, 900 x 560).
MainWindowSize main_window_size(const std::expected<std::optional<shell::Monitor>, std::string>& primary);

}  // namespace tarnwick
