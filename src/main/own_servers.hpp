#pragma once
// Which loopback ports the launcher's own running servers hold, as the shell asks it.
#include <cstdint>

#include "shell/app.hpp"

namespace tarnwick {

// Whether a server that this launcher started, whose readiness wait succeeded on its own listener, still
// runs on the port; false when no state is managed.
bool own_server_runs(shell::AppHandle& app, std::uint16_t port);

}  // namespace tarnwick
