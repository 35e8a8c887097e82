/*
 * WindowBuilder gathers attributes in a WindowAttributes through chained setters, and build hands
 * them to the application's implementation, which creates the window. to_physical scales logical
 * sizes to whole pixels.
 */
#include <cmath>

#include "shell/app.hpp"
#include "shell/app_impl.hpp"

namespace tarnwick::shell {

WindowBuilder::WindowBuilder(AppHandle& app, std::string label, base::Url url) : app_(&app) {
    attrs_.label = std::move(label);
    attrs_.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    attrs_.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    attrs_.inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    attrs_.min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::center() {
    attrs_.center = true;
    return *this;
}

WindowBuilder& WindowBuilder::resizable(bool resizable) {
    attrs_.resizable = resizable;
    return *this;
}

std::expected<WindowRef, std::string> WindowBuilder::build() && {
    return app_->impl_->create_window(std::move(attrs_));
}
// The lvalue form also moves the attributes out, exactly as the rvalue form does.
std::expected<WindowRef, std::string> WindowBuilder::build() & { return std::move(*this).build(); }

namespace {
std::uint32_t to_physical_side(double logical, double scale_factor) noexcept {
    // For example, 800 at scale 1.25 gives 1000, and 100.2 at 1.5 gives 150.3, rounded to 150.
    const double physical = std::round(logical * scale_factor);
    // Zero and negative results give 0.
    if (!(physical > 0)) return 0;  // also NaN
    // Results beyond the 32-bit range clamp to its largest value.
    if (physical >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(physical);
}
}  // namespace

PhysicalSize to_physical(LogicalSize size, double scale_factor) noexcept {
    return {to_physical_side(size.width, scale_factor), to_physical_side(size.height, scale_factor)};
}

}  // namespace tarnwick::shell
