#include "main/setup_hook.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "base/try.hpp"
#include "base/url.hpp"
#include "main/size_rule.hpp"
#include "platform/poison_mutex.hpp"
#include "platform/stdio.hpp"
#include "shell/window.hpp"
#include "main/app_state.hpp"
#include "sidecar/readiness.hpp"

namespace tarnwick {
namespace {

// Stops the server the hook started on every road out of the hook but success: an error returned
// or a fatal error passing through. Start-up is then abandoned, and nothing else would stop it.
class FirstServerStop {
public:
    FirstServerStop(AppState& state, std::uint16_t port) : state_(state), port_(port) {}
    FirstServerStop(const FirstServerStop&) = delete;
    FirstServerStop& operator=(const FirstServerStop&) = delete;
    ~FirstServerStop() {
        if (kept_) return;
        try {
            auto guard = state_.manager.lock();
            if (!guard.poisoned()) guard->kill(port_);
        } catch (...) {
            // Already on a failing road; the first failure is the one reported.
        }
    }
    void keep() noexcept { kept_ = true; }

private:
    AppState& state_;
    std::uint16_t port_;
    bool kept_ = false;
};

}  // namespace

std::expected<void, std::string> setup_main_window(shell::AppHandle& app) {
    AppState& state = app.state<AppState>();
    std::uint16_t port = 0;
    {
        // Released before the wait, which takes the lock itself for its exit checks.
        auto guard = state.manager.lock();
        if (guard.poisoned()) return std::unexpected(std::string(platform::kPoisonedLockText));
        port = TARNWICK_TRY(guard->spawn(std::nullopt));
    }
    FirstServerStop stop_unless_kept(state, port);
    if (auto ready = wait_for_server(port, state.manager, {}, app.quit_token()); !ready) {
        // Asked to quit while waiting: no window, the server is stopped here, and the run ends as
        // every quit does (Ready, then Exit, exit code 0).
        if (app.quit_token().stop_requested()) return {};
        return std::unexpected(std::move(ready.error()));
    }
    platform::print_stderr(fmt::format("UI server ready on port {}", port));

    const std::string address = fmt::format("http://127.0.0.1:{}", port);
    const MainWindowSize size = main_window_size(app.primary_monitor());
    auto url = base::Url::parse(address);
    if (!url) return std::unexpected("bad url: " + url.error());

    TARNWICK_TRY(shell::WindowBuilder(app, "main", std::move(*url))
                      .title("Tarnwick")
                      .inner_size(size.inner.width, size.inner.height)
                      .min_inner_size(size.min.width, size.min.height)
                      .center()
                      .resizable(true)
                      .build());
    platform::print_stderr(fmt::format("Window created for {}", address));
    stop_unless_kept.keep();
    return {};
}

}  // namespace tarnwick
