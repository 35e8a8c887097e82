#include "main/own_servers.hpp"

#include "main/app_state.hpp"

namespace tarnwick {

bool own_server_runs(shell::AppHandle& app, std::uint16_t port) {
    AppState* state = app.try_state<AppState>();
    if (!state) return false;
    // A poisoned lock still guards a readable table; the commands themselves then answer with the
    // poisoned-lock text.
    auto guard = state->manager.lock();
    return guard->serves(port);
}

}  // namespace tarnwick
