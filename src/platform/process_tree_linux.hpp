#pragma once
// Internal to the Linux implementation files: the process table and the stop of whole process trees.
#include <sys/types.h>

#include <optional>
#include <span>
#include <unordered_map>

namespace tarnwick::platform::posix {

// One process as /proc shows it.
struct ProcEntry {
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = 0;  // 'Z' for a zombie
};

// The process's entry, or nothing when it is gone.
std::optional<ProcEntry> read_process(pid_t pid);
// Every process in /proc.
std::unordered_map<pid_t, ProcEntry> scan_processes();

// Freezes each root, the group it leads (unless it is the caller's own) and everything below it, then
// kills them all with SIGKILL, and returns once they are gone (waiting 1 s at most). The caller
// makes sure no root's pid can have been reused: each is its unreaped child or otherwise known alive.
void stop_trees(std::span<const pid_t> roots);

}  // namespace tarnwick::platform::posix
