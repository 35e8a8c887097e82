#include "platform/handoff.hpp"

#include <csignal>

#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/posix_error.hpp"
#include "platform/stdio.hpp"

extern char** environ;

namespace tarnwick::platform {

void shell_execute_open(const std::string& program, const std::string& parameters) noexcept {
    try {
        std::vector<std::string> args = split_windows_parameters(parameters);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        posix_spawnattr_t attr;
        posix_spawn_file_actions_t actions;
        if (posix_spawnattr_init(&attr) != 0) return;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            posix_spawnattr_destroy(&attr);
            return;
        }
        // A session of its own keeps the installer out of the launcher's terminal signals; default
        // signal handling and an empty mask undo what the launcher set for itself.
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        // The installer inherits no descriptor of the launcher (sockets, pipes) beyond the standard three.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        pid_t pid = 0;
        // The C library reports a failed exec here too (it waits for the child to exec or fail).
        const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (failed != 0)
            print_stderr(fmt::format("Could not start the installer {}: {}", program, posix::errno_text(failed)));
    } catch (...) {
        // Out of memory while building the argument list or the line: nothing more can be said.
    }
}

bool can_start_program(const std::filesystem::path& file) { return ::access(file.c_str(), X_OK) == 0; }

}  // namespace tarnwick::platform
