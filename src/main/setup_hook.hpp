#pragma once
// The start-up hook: the first server and the main window on its address.
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace tarnwick {

// Starts the first server (no character), waits until it answers, then opens the window "main"
// titled "Tarnwick" on http://127.0.0.1:<port>, sized from the primary monitor and centred.
// On any road out after the server was started but success (an error returned, a fatal error passing
// through), that server is stopped and forgotten, since the failed start-up ends the process.
[[nodiscard]] std::expected<void, std::string> setup_main_window(shell::AppHandle& app);

}  // namespace tarnwick
