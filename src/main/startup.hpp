#pragma once
// The start-up sequence of the launcher.
#include <memory>

#include "shell/backend.hpp"

namespace tarnwick {

// Finds the server program, configures the shell (update checker, state, dispatcher, start-up hook),
// builds the application context on its own 8 MiB thread, builds the application and runs its event
// loop, which ends the process. Failures before the loop raise fatal errors; a failed context build
// ends the process with 101 at once. Built with TARNWICK_RETURN_FROM_LOOP (the sanitized build), it
// returns the loop's exit code instead, so that the program ends through main and its leak check.
// `backend` is the window-system back-end; nothing for this platform's own.
int start_launcher(std::unique_ptr<shell::Backend> backend = nullptr);

// The whole program: prepares the process (standard streams, thread name, allocation failures), runs
// start_launcher and ends a fatal error with its report and exit code 101. A test build passes the
// headless back-end; the program passes nothing.
int run_launcher(std::unique_ptr<shell::Backend> backend = nullptr);

}  // namespace tarnwick
