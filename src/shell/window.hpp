#pragma once
// Windows and monitors as the program builds and queries them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/url.hpp"
#include "shell/geometry.hpp"

namespace tarnwick::shell {

class AppHandle;

// Every attribute of a window; a fresh builder holds the defaults.
struct WindowAttributes {
    std::string label;
    base::Url url;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool center = false;
    bool resizable = true;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool transparent = false;
    bool always_on_top = false;
};

// A created window; the shell owns it, this is only a handle.
struct WindowRef {
    std::string label;
};

class WindowBuilder {
public:
    WindowBuilder(AppHandle& app, std::string label, base::Url url);
    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& center();
    WindowBuilder& resizable(bool resizable);
    const WindowAttributes& attributes() const noexcept { return attrs_; }
    // Creates the window and its web view; the error is the shell's message. Consumes the attributes.
    [[nodiscard]] std::expected<WindowRef, std::string> build() &&;
    [[nodiscard]] std::expected<WindowRef, std::string> build() &;

private:
    AppHandle* app_;
    WindowAttributes attrs_;
};

// Converts a logical size to whole physical pixels, rounding to the nearest pixel.
PhysicalSize to_physical(LogicalSize size, double scale_factor) noexcept;

}  // namespace tarnwick::shell
