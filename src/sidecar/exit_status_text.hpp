#pragma once
// How a server's exit status is named in messages.
#include <string>

#include "platform/process.hpp"

namespace tarnwick {

// "exit code: 3", or "exit code: 0xc0000005" when the top bit is set; POSIX signal deaths have their own form.
std::string exit_status_text(const platform::ExitStatus& status);

}  // namespace tarnwick
