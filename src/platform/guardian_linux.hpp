#pragma once
// Internal to the Linux implementation files: the launcher's end of the guardian's channel.
#include <sys/types.h>

namespace tarnwick::platform::posix {

// The socket a watched process's pid is sent on (a 4-byte packet, sent with MSG_NOSIGNAL; a child may
// send its own before exec); -1 when no guardian runs. Close-on-exec.
int guardian_socket() noexcept;
// The guardian, a child of this process that is none of the servers' leftovers; -1 when none runs.
pid_t guardian_pid() noexcept;

}  // namespace tarnwick::platform::posix
