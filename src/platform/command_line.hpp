#pragma once
// The running program's command line.
#include <string>
#include <vector>

namespace tarnwick::platform {

// The arguments the process was started with, the program first (POSIX: /proc/self/cmdline; Windows:
// the command line split by the system's rules). Empty when the system does not tell.
std::vector<std::string> command_line();

}  // namespace tarnwick::platform
