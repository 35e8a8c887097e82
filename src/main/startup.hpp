#pragma once
// The start-up sequence of the launcher.
namespace tarnwick {

// Finds the server program, configures the shell (update checker, state, dispatcher, start-up hook),
// builds the application context on its own 8 MiB thread, builds the application and runs its event
// loop, which ends the process. Failures before the loop raise fatal errors; a failed context build
// ends the process with 101 at once. Built with TARNWICK_RETURN_FROM_LOOP (the sanitized build), it
// returns the loop's exit code instead, so that the program ends through main and its leak check.
int start_launcher();

}  // namespace tarnwick
