#pragma once
// Internal to the POSIX implementation files: the launcher's end of the guardian's channel.

namespace tarnwick::platform::posix {

// The socket a watched process's pid is sent on (a 4-byte packet, sent with MSG_NOSIGNAL; a child may
// send its own before exec); -1 when no guardian runs. Close-on-exec.
int guardian_socket() noexcept;

}  // namespace tarnwick::platform::posix
