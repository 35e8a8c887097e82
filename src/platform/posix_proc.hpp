#pragma once
// Internal to the POSIX implementation files: the process table as /proc shows it.
#include <sys/types.h>

#include <unordered_map>

namespace tarnwick::platform::posix {

struct ProcEntry {
    pid_t ppid;
    pid_t pgrp;
    char state;  // 'Z' for a zombie
};

// Every process in /proc with its parent and process group.
std::unordered_map<pid_t, ProcEntry> scan_processes();

}  // namespace tarnwick::platform::posix
