#pragma once
// The page-command dispatcher: `spawn_server`, `list_servers`, `get_binary_path` and `kill_server`.
#include "shell/ipc.hpp"

namespace tarnwick {

// For a name of the command table (matched byte for byte): reads the arguments, runs the body and
// answers the page exactly once, then returns true. Any other name: returns false without answering.
bool invoke_handler(shell::CommandRequest request);

}  // namespace tarnwick
