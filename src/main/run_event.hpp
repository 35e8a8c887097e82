#pragma once
// Shutdown: every recorded server is stopped when the event loop ends.
#include "shell/app.hpp"

namespace tarnwick {

// On Exit, stops every recorded server under the state's lock; with a poisoned lock it stops none.
// Every other event is passed over.
void on_run_event(shell::AppHandle& app, shell::RunEvent event);

}  // namespace tarnwick
