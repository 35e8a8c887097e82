#include "platform/guardian.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/guardian_linux.hpp"
#include "platform/process_tree_linux.hpp"

namespace tarnwick::platform {
namespace {

int g_socket = -1;
pid_t g_guardian = -1;

struct Watched {
    pid_t pid;
    int pidfd;  // -1 when it could not be opened: then the process counts as running
};

bool has_exited(const Watched& watched) {
    if (watched.pidfd < 0) return false;
    pollfd pfd{watched.pidfd, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

// The guardian process: single-threaded, forked before the launcher started any thread.
[[noreturn]] void guard(int channel) {
    // Out of the launcher's session and process group: what the terminal or a group kill sends the
    // launcher does not end the guardian before its work is done.
    ::setsid();
    constexpr int ignored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
    for (int sig : ignored) ::signal(sig, SIG_IGN);
    ::prctl(PR_SET_NAME, "tarnwick-guard", 0, 0, 0);
    // Holds none of the launcher's descriptors: whoever reads the launcher's output sees its end, not ours.
    ::dup2(channel, 3);
    ::close_range(4, ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    if (null > 3) ::close(null);

    std::vector<Watched> watched;
    for (;;) {
        std::int32_t pid = 0;
        const ssize_t n = ::recv(3, &pid, sizeof pid, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every holder of the launcher's end is gone: the launcher has ended
        if (n != sizeof pid || pid <= 0) continue;
        // What has exited since no longer needs watching (and frees its descriptor).
        std::erase_if(watched, [](const Watched& w) {
            if (!has_exited(w)) return false;
            ::close(w.pidfd);
            return true;
        });
        watched.push_back({pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
    }
    std::vector<pid_t> running;
    for (const auto& w : watched) {
        if (!has_exited(w)) running.push_back(w.pid);
    }
    posix::stop_trees(running);
    ::_exit(0);
}

}  // namespace

int posix::guardian_socket() noexcept { return g_socket; }
pid_t posix::guardian_pid() noexcept { return g_guardian; }

void start_guardian() noexcept {
    if (g_socket >= 0) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        guard(ends[1]);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return;
    }
    // Not waited for: it ends after this process (unless it fails first, and stays a zombie until then).
    g_guardian = pid;
    ::shutdown(ends[0], SHUT_RD);
    g_socket = ends[0];
}

void guardian_watch(std::uint32_t pid) noexcept {
    if (g_socket < 0) return;
    const auto value = static_cast<std::int32_t>(pid);
    (void)::send(g_socket, &value, sizeof value, MSG_NOSIGNAL);
}

}  // namespace tarnwick::platform
