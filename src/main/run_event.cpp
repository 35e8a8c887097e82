#include "main/run_event.hpp"

#include "platform/process.hpp"

namespace tarnwick {

void on_run_event(shell::AppHandle& app, shell::RunEvent event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    stop_every_server(app.state<AppState>());
}

void stop_servers_at_end(shell::AppHandle& app) {
    if (auto* state = app.try_state<AppState>()) stop_every_server(*state);
}

void stop_every_server(AppState& state) {
    auto guard = state.manager.lock();
    if (guard.poisoned()) {
        platform::stop_started_processes();
    } else {
        guard->kill_all();
    }
    // What the servers left behind by detaching from them (it was re-parented to the launcher).
    platform::stop_adopted_processes();
}

}  // namespace tarnwick
