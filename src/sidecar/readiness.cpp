#include "sidecar/readiness.hpp"

#include <fmt/format.h>

#include <thread>

#include "platform/fs.hpp"
#include "sidecar/exit_status_text.hpp"
#include "sidecar/port_search.hpp"

namespace tarnwick {

std::expected<void, std::string> wait_for_server(std::uint16_t port, AppState& state, ReadinessLimits limits) {
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(fmt::format("Server on port {} did not become ready within {}s", port,
                                               std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count()));
        }
        if (port_in_use(port)) return {};
        {
            auto guard = state.manager.lock();
            // A poisoned lock skips this exit check only; the probes and the deadline still decide.
            if (!guard.poisoned()) {
                if (auto status = guard->exit_status(port)) {
                    return std::unexpected(fmt::format(
                        "tarnwick-server on port {} exited during startup ({}). This usually means the sidecar "
                        "rejected an argument or failed to import; run {} directly to see the error (INSTALL.md "
                        "shows how).",
                        port, exit_status_text(*status), platform::path_text_lossy(guard->program())));
                }
            }
        }
        std::this_thread::sleep_for(limits.retry_sleep);
    }
}

}  // namespace tarnwick
