#include "main/setup_hook.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "main/size_rule.hpp"
#include "platform/poison_mutex.hpp"
#include "platform/stdio.hpp"
#include "base/url.hpp"
#include "shell/window.hpp"
#include "sidecar/app_state.hpp"
#include "sidecar/readiness.hpp"

namespace tarnwick {

std::expected<void, std::string> setup_main_window(shell::AppHandle& app) {
    AppState& state = app.state<AppState>();
    std::uint16_t port = 0;
    {
        // Released before the wait, which takes the lock itself for its exit checks.
        auto guard = state.manager.lock();
        if (guard.poisoned()) return std::unexpected(std::string(platform::kPoisonedLockText));
        auto spawned = guard->spawn(std::nullopt);
        if (!spawned) return std::unexpected(std::move(spawned.error()));
        port = *spawned;
    }
    // Start-up is abandoned on any later error; the server started here must not outlive the launcher.
    auto abandon = [&state, port](std::string error) {
        auto guard = state.manager.lock();
        if (!guard.poisoned()) guard->kill(port);
        return std::unexpected(std::move(error));
    };
    if (auto ready = wait_for_server(port, state); !ready) return abandon(std::move(ready.error()));
    platform::print_stderr(fmt::format("UI server ready on port {}", port));

    const std::string address = fmt::format("http://127.0.0.1:{}", port);
    const MainWindowSize size = main_window_size(app.primary_monitor());
    auto url = base::Url::parse(address);
    if (!url) return abandon("bad url: " + url.error());

    auto window = shell::WindowBuilder(app, "main", std::move(*url))
                      .title("Tarnwick")
                      .inner_size(size.inner.width, size.inner.height)
                      .min_inner_size(size.min.width, size.min.height)
                      .center()
                      .resizable(true)
                      .build();
    if (!window) return abandon(std::move(window.error()));
    platform::print_stderr(fmt::format("Window created for {}", address));
    return {};
}

}  // namespace tarnwick
