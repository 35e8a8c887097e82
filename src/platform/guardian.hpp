#pragma once
// The guardian: stops the servers when the launcher itself ends without stopping them (killed,
// crashed, aborted), so that no server keeps its port or the program's files.
#include <cstdint>

namespace tarnwick::platform {

// Starts the guardian. Call first in main, before any thread exists. Linux: a small process forked
// from this one, in a session of its own (the terminal's Ctrl-C and hang-up do not reach it), that
// learns each watched process over a pipe; when the pipe ends, which happens once this process has
// ended by any cause, it stops every watched process that still runs with its process group and its
// whole tree, then ends. Every child that spawn starts is watched from before it runs. Windows:
// nothing (the job that holds the children ends them with this process).
void start_guardian() noexcept;

// Adds a process of this one's (an adopted one) to what the guardian stops. Nothing without a guardian.
void guardian_watch(std::uint32_t pid) noexcept;

}  // namespace tarnwick::platform
