#include "main/run_event.hpp"

#include "platform/process.hpp"
#include "sidecar/app_state.hpp"

namespace tarnwick {

void on_run_event(shell::AppHandle& app, shell::RunEvent event) {
    if (event.kind != shell::RunEventKind::Exit) return;
    AppState& state = app.state<AppState>();
    auto guard = state.manager.lock();
    if (guard.poisoned()) return;
    guard->kill_all();
    // What the servers left behind by detaching from them (it was re-parented to the launcher).
    platform::stop_adopted_processes();
}

}  // namespace tarnwick
