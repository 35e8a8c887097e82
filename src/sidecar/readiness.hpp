#pragma once
// Waiting until a just-started server answers on its port.
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "sidecar/server_registry.hpp"

namespace tarnwick {

struct ReadinessLimits {
    std::chrono::milliseconds deadline{60'000};
    std::chrono::milliseconds retry_sleep{200};
};

// Blocks until the port answers (success), the recorded server exits (the exited error) or the
// deadline passes (the time-out error). When the port answers, the server is trusted only when the
// listener is its own (SidecarManager::trust); otherwise the wait fails with that error. The caller must not hold the registry's lock. A stop request on
// `quit` (the application is quitting) ends the wait at once, within one probe, with the quitting error.
[[nodiscard]] std::expected<void, std::string> wait_for_server(std::uint16_t port, ServerRegistry& registry,
                                                               ReadinessLimits limits = {}, std::stop_token quit = {});

// "Server on port {} was not waited for: the application is quitting".
std::string quitting_wait_text(std::uint16_t port);

}  // namespace tarnwick
