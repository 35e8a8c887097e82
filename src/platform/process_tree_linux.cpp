#include "platform/process_tree_linux.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_dir.hpp"
#include "platform/unique_fd.hpp"

namespace tarnwick::platform::posix {
namespace {

std::optional<ProcEntry> read_stat(const char* pid_text) {
    std::ifstream stat(std::string("/proc/") + pid_text + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name may hold spaces and parentheses; the fields after the last ')' are fixed.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    ProcEntry entry;
    long ppid = 0, pgrp = 0, session = 0;
    if (!(rest >> entry.state >> ppid >> pgrp >> session)) return std::nullopt;
    entry.ppid = static_cast<pid_t>(ppid);
    entry.pgrp = static_cast<pid_t>(pgrp);
    entry.session = static_cast<pid_t>(session);
    return entry;
}

}  // namespace

std::optional<ProcEntry> read_process(pid_t pid) { return read_stat(std::to_string(pid).c_str()); }

std::unordered_map<pid_t, ProcEntry> scan_processes() {
    std::unordered_map<pid_t, ProcEntry> table;
    const posix::UniqueDir dir = open_dir("/proc");
    if (!dir) return table;
    while (dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (auto found = read_stat(entry->d_name)) table[static_cast<pid_t>(pid)] = *found;
    }
    return table;
}

void stop_trees(std::span<const pid_t> roots) {
    const pid_t own_group = ::getpgrp();
    std::vector<pid_t> groups;
    std::set<pid_t> frozen;
    // Freeze the trees from the top down before killing them: a stopped parent neither forks nor reaps,
    // so the pids found below it stay reserved until the final SIGKILL, and no child escapes by re-parenting.
    for (pid_t root : roots) {
        if (::getpgid(root) == root && root != own_group) {
            groups.push_back(root);
            ::kill(-root, SIGSTOP);
        }
        ::kill(root, SIGSTOP);
        frozen.insert(root);
    }
    for (int round = 0; round < 64; ++round) {
        auto table = scan_processes();
        std::vector<pid_t> found;
        for (const auto& [pid, entry] : table) {
            if (!frozen.contains(pid) && frozen.contains(entry.ppid)) found.push_back(pid);
        }
        if (found.empty()) break;
        for (pid_t pid : found) {
            ::kill(pid, SIGSTOP);
            frozen.insert(pid);
        }
    }
    // Each frozen process keeps its pid until it is killed, so a pidfd taken now names it. The raw call:
    // this C library's <sys/pidfd.h> lacks C linkage for C++.
    std::vector<UniqueFd> fds;
    for (pid_t pid : frozen) fds.emplace_back(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (pid_t group : groups) ::kill(-group, SIGKILL);
    for (pid_t pid : frozen) ::kill(pid, SIGKILL);

    // Like the system tool it stands in for, return once they are gone: SIGKILL is delivered
    // asynchronously. Bounded, since a process in an uninterruptible wait can take long to die.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const auto& fd : fds) {
        if (!fd) continue;
        pollfd pfd{fd.get(), POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) >= 0 || errno != EINTR) break;
        }
    }
}

}  // namespace tarnwick::platform::posix
