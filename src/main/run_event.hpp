#pragma once
// Shutdown: every server is stopped on every road by which the event loop or the process ends.
#include "shell/app.hpp"
#include "main/app_state.hpp"

namespace tarnwick {

// On Exit, stops every server (stop_every_server). Every other event is passed over.
void on_run_event(shell::AppHandle& app, shell::RunEvent event);

// The shell's end hook: stops every server before the process ends on a road without Exit (a fatal
// error that ended the loop, the update hand-off); after Exit nothing is left to stop.
void stop_servers_at_end(shell::AppHandle& app);

// Stops every recorded server under the state's lock (tree stop, grace, termination), then what the
// servers left re-parented to the launcher. With a poisoned lock, whose registry may not be whole, it
// stops every server that was started and not reaped, without reading the registry.
void stop_every_server(AppState& state);

}  // namespace tarnwick
