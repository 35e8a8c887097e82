#include "sidecar/readiness.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/fs.hpp"
#include "sidecar/exit_status_text.hpp"
#include "sidecar/port_search.hpp"

namespace tarnwick {
namespace {

// Sleeps for the time, or less when a stop is requested meanwhile; true when it was.
bool sleep_unless_stopped(std::chrono::milliseconds time, const std::stop_token& quit) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, quit, time, [] { return false; });
    return quit.stop_requested();
}

}  // namespace

std::string quitting_wait_text(std::uint16_t port) {
    return fmt::format("Server on port {} was not waited for: the application is quitting", port);
}

std::expected<void, std::string> wait_for_server(std::uint16_t port, ServerRegistry& registry, ReadinessLimits limits,
                                                 std::stop_token quit) {
    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    for (;;) {
        if (quit.stop_requested()) return std::unexpected(quitting_wait_text(port));
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(
                fmt::format("Server on port {} did not become ready within {}s", port,
                            std::chrono::duration_cast<std::chrono::seconds>(limits.deadline).count()));
        }
        if (port_in_use(port)) {
            // Read even under a poisoned lock: the table stays readable, and trusting needs its record.
            auto guard = registry.lock();
            return guard->trust(port);
        }
        {
            auto guard = registry.lock();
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
        if (sleep_unless_stopped(limits.retry_sleep, quit)) return std::unexpected(quitting_wait_text(port));
    }
}

}  // namespace tarnwick
