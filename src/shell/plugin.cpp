/*
 * Default plug-in hooks: initialisation succeeds doing nothing; no command is handled.
 */
#include "shell/plugin.hpp"

namespace tarnwick::shell {

std::expected<void, std::string> Plugin::initialize(AppHandle&, const base::Json&) { return {}; }
bool Plugin::extend_api(const std::string&, CommandRequest) { return false; }

}  // namespace tarnwick::shell
