#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <unordered_map>

#include "base/try.hpp"
#include "platform/guardian.hpp"
#include "platform/guardian_linux.hpp"
#include "platform/posix_error.hpp"
#include "platform/process_tree_linux.hpp"
#include "platform/unique_dir.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace tarnwick::platform {
namespace {

using posix::errno_text;
using posix::UniqueFd;

// Stops the process and everything it started; the caller makes sure its pid is not reaped yet.
void stop_unreaped_tree(pid_t root) { posix::stop_trees(std::span<const pid_t>(&root, 1)); }

// Children released while still running; reaped once they have exited, so none stays a zombie for long.
std::mutex g_released_mutex;
std::vector<pid_t> g_released;
// Every child started here and not reaped yet (guarded by the same lock): the processes adopted by
// this one are the other children.
std::set<pid_t> g_started;

void forget_started(pid_t pid) noexcept {
    std::lock_guard lock(g_released_mutex);
    g_started.erase(pid);
}

void reap_released() {
    std::lock_guard lock(g_released_mutex);
    std::erase_if(g_released, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        const bool gone = r == pid || (r < 0 && errno == ECHILD);
        if (gone) g_started.erase(pid);
        return gone;
    });
}

// Held by whatever reaps or signals a process that no live record keeps reserved (adopted processes,
// released children), so that none is reaped, and its pid reused, between being found and signalled.
std::mutex g_reap_mutex;
// The adopted processes seen and not reaped yet, each with the started child (a server) that it can be
// told to belong to, or 0. Guarded by g_reap_mutex.
std::unordered_map<pid_t, pid_t> g_adopted;

// The children of this process, from each thread's list (a child belongs to the thread that forked it;
// an adopted one to any), or from the whole process table where the system keeps no such lists.
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    const posix::UniqueDir tasks = posix::open_dir("/proc/self/task");
    bool listed = tasks != nullptr;
    while (tasks != nullptr) {
        dirent* task = ::readdir(tasks.get());
        if (!task) break;
        if (task->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        if (!list) {
            listed = false;
            break;
        }
        for (long pid = 0; list >> pid;) children.push_back(static_cast<pid_t>(pid));
    }
    if (listed) return children;
    children.clear();
    const pid_t self = ::getpid();
    for (const auto& [pid, entry] : posix::scan_processes()) {
        if (entry.ppid == self) children.push_back(pid);
    }
    return children;
}

// The children of this process that it adopted: not started here, not the guardian, and not in its own
// process group (the window system's libraries start theirs there; adopted ones come from the servers').
std::vector<std::pair<pid_t, posix::ProcEntry>> adopted_children() {
    std::vector<std::pair<pid_t, posix::ProcEntry>> adopted;
    const pid_t own_group = ::getpgrp();
    for (pid_t pid : own_children()) {
        if (pid == posix::guardian_pid()) continue;
        auto entry = posix::read_process(pid);
        if (!entry || entry->pgrp == own_group) continue;
        std::lock_guard lock(g_released_mutex);
        if (!g_started.contains(pid)) adopted.emplace_back(pid, *entry);
    }
    return adopted;
}

// The started child an adopted process can be told to belong to: the server whose process group it
// is in, or whose tree still holds the leader of its group or session (a daemon's session leader that
// its server has not reaped yet); else 0.
pid_t owner_of(const posix::ProcEntry& entry) {
    const auto started = [](pid_t pid) {
        std::lock_guard lock(g_released_mutex);
        return pid > 0 && g_started.contains(pid);
    };
    for (pid_t leader : {entry.pgrp, entry.session}) {
        if (started(leader)) return leader;
        if (auto known = g_adopted.find(leader); known != g_adopted.end() && known->second != 0) return known->second;
        pid_t pid = leader;
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            auto up = posix::read_process(pid);
            if (!up) break;
            if (started(up->ppid)) return up->ppid;
            if (started(up->pgrp)) return up->pgrp;
            pid = up->ppid;
        }
    }
    return 0;
}

// Notes each adopted process not seen before with its server and has the guardian watch it; the
// adopted children as they are now. The caller holds g_reap_mutex.
std::vector<std::pair<pid_t, posix::ProcEntry>> notice_adopted() {
    auto adopted = adopted_children();
    for (const auto& [pid, entry] : adopted) {
        if (g_adopted.contains(pid)) continue;
        g_adopted.emplace(pid, owner_of(entry));
        if (entry.state != 'Z') guardian_watch(static_cast<std::uint32_t>(pid));
    }
    std::erase_if(g_adopted, [&](const auto& known) {
        return std::none_of(adopted.begin(), adopted.end(), [&](const auto& a) { return a.first == known.first; });
    });
    return adopted;
}

// Reaps an adopted child once it has exited. The caller holds g_reap_mutex.
void reap_adopted(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid || (r < 0 && errno == ECHILD)) g_adopted.erase(pid);
}

ExitStatus status_from(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ExitStatus::exited(static_cast<std::uint32_t>(info.si_status));
    return ExitStatus::signaled(info.si_status, info.si_code == CLD_DUMPED);
}

// False once something outside this record has reaped the child: its pid may name another process now.
bool still_unreaped(pid_t pid) {
    siginfo_t info{};
    int r;
    while ((r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) != 0 && errno == EINTR) {
    }
    return r == 0;
}

// Descriptors below 3 would collide with the child's standard streams; move them up.
[[nodiscard]] std::expected<UniqueFd, std::string> above_stdio(UniqueFd fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(errno_text(errno));
    return UniqueFd(moved);
}

[[nodiscard]] std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    auto r = above_stdio(UniqueFd(fds[0]));
    auto w = above_stdio(UniqueFd(fds[1]));
    return std::pair{TARNWICK_TRY(std::move(r)), TARNWICK_TRY(std::move(w))};
}

std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    if (!command.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            bool overridden = std::any_of(command.env.begin(), command.env.end(),
                                          [&](const auto& kv) { return kv.first == env_name(entry); });
            if (!overridden) entries.push_back(std::move(entry));
        }
    }
    for (const auto& [name, value] : command.env) entries.push_back(name + "=" + value);
    return entries;
}

// The file a bare tool name stands for, searched in the PATH the child will see.
std::string resolve_program(const Command& command) {
    std::string program = command.program.native();
    if (!command.search_path || program.empty() || program.find('/') != std::string::npos) return program;
    std::optional<std::string> path;
    for (const auto& [name, value] : command.env)
        if (name == "PATH") path = value;
    if (!path && !command.clear_env) {
        if (const char* p = std::getenv("PATH")) path = p;
    }
    std::istringstream dirs(path.value_or("/usr/local/bin:/usr/bin:/bin"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return program;  // execve then reports that it cannot be found
}

struct Redirects {
    int in = -1;  // -1: inherit
    int out = -1;
    int err = -1;
    bool watched = false;  // the guardian stops it should the launcher end first
};

// Runs in the forked child: only async-signal-safe calls from here to exec.
[[noreturn]] void exec_child(const Command& command, const char* file, char* const* argv, char* const* envp,
                             const Redirects& io, int report_fd, int max_fd) {
    if (command.own_process_group) ::setpgid(0, 0);
    // Watched from before it runs: were the launcher killed now, the guardian still learns of it, as
    // its end of the channel stays open in this process until the exec.
    if (io.watched && posix::guardian_socket() >= 0) {
        const auto self = static_cast<std::int32_t>(::getpid());
        (void)::send(posix::guardian_socket(), &self, sizeof self, MSG_NOSIGNAL);
    }

    // Ignored signals and the blocked mask survive exec; the server must start with the defaults.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (io.in >= 0) ::dup2(io.in, STDIN_FILENO);
    if (io.out >= 0) ::dup2(io.out, STDOUT_FILENO);
    if (io.err >= 0) ::dup2(io.err, STDERR_FILENO);

    // Close every descriptor nobody asked the child to keep, except the close-on-exec report pipe.
    auto close_between = [max_fd](unsigned first, unsigned last) {
        if (first > last) return;
        if (::close_range(first, last, 0) == 0) return;
        for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
    };
    close_between(3, static_cast<unsigned>(report_fd) - 1);
    close_between(static_cast<unsigned>(report_fd) + 1, ~0U);

    ::execve(file, argv, envp);
    int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// The started child's pid, or the system's text for why it could not be started.
[[nodiscard]] std::expected<pid_t, std::string> spawn_with(const Command& command, const Redirects& io) {
    {
        std::lock_guard reap_lock(g_reap_mutex);
        reap_released();
    }
    if (auto unpassable = unpassable_command_text(command)) return std::unexpected(std::move(*unpassable));

    std::string file = resolve_program(command);
    std::vector<std::string> arg_texts;
    arg_texts.push_back(command.program.native());
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command);

    std::vector<char*> argv;
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    UniqueFd null_in;
    Redirects child_io = io;
    if (command.stdin_mode == Command::Stdio::null && child_io.in < 0) {
        null_in = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_in) return std::unexpected(errno_text(errno));
        child_io.in = null_in.get();
    }

    auto [report_r, report_w] = TARNWICK_TRY(make_pipe());

    rlimit lim{};
    int max_fd = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
                     ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                     : 1 << 16;

    // With every signal blocked across the fork, no handler of the launcher can run in the child
    // before the child has reset them all; the child then unblocks everything before exec.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Recorded before the fork, so that no look for adopted processes meanwhile can take the child
    // for one; the slot is given back when the fork fails.
    std::unique_lock started_lock(g_released_mutex);
    pid_t pid = ::fork();
    if (pid == 0) exec_child(command, file.c_str(), argv.data(), envp.data(), child_io, report_w.get(), max_fd);
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid > 0) g_started.insert(pid);
    started_lock.unlock();
    if (pid < 0) return std::unexpected(errno_text(fork_errno));

    report_w.reset();
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(report_r.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        forget_started(pid);
        return std::unexpected(errno_text(child_errno));
    }
    return pid;
}

}  // namespace

std::optional<std::string> signal_name(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    if (!abbrev) return std::nullopt;
    return std::string("SIG") + abbrev;
}

bool ChildProcess::valid() const noexcept { return native_.pid > 0; }
std::uint32_t ChildProcess::id() const noexcept { return static_cast<std::uint32_t>(native_.pid); }

void ChildProcess::release() noexcept {
    if (native_.pid <= 0) return;
    pid_t pid = std::exchange(native_, NativeProcess{}).pid;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) {
        try {
            std::lock_guard lock(g_released_mutex);
            g_released.push_back(pid);
        } catch (...) {
            // Out of memory: the child stays a zombie once it exits; nothing else is lost.
        }
    } else {
        forget_started(pid);
    }
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (exit_) return exit_;
    if (native_.pid <= 0) return std::unexpected(errno_text(ECHILD));
    siginfo_t info{};
    // WNOWAIT leaves the zombie in place, so the pid cannot be reused while this record lives.
    while (::waitid(P_PID, static_cast<id_t>(native_.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    exit_ = status_from(info);
    return exit_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (exit_) return *exit_;
    if (native_.pid <= 0) return std::unexpected(errno_text(ECHILD));
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(native_.pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    exit_ = status_from(info);
    return *exit_;
}

std::expected<void, std::string> ChildProcess::kill() {
    if (native_.pid <= 0) return std::unexpected(errno_text(ESRCH));
    if (exit_) return {};
    if (!still_unreaped(native_.pid)) return std::unexpected(errno_text(ECHILD));
    // Safe: the pid is still ours (unreaped), even if the process has already exited.
    if (::kill(native_.pid, SIGKILL) != 0 && errno != ESRCH) return std::unexpected(errno_text(errno));
    return {};
}

std::expected<ChildProcess, std::string> spawn(const Command& command) {
    const auto pid = TARNWICK_TRY(spawn_with(command, Redirects{.watched = true}));
    return ChildProcess(NativeProcess{pid});
}

std::optional<Command> tree_stop_command(std::uint32_t) { return std::nullopt; }

void stop_process_tree(const ChildProcess& child) {
    if (!child.valid()) return;
    const auto root = static_cast<pid_t>(child.id());
    std::lock_guard reap_lock(g_reap_mutex);
    if (!still_unreaped(root)) return;
    notice_adopted();
    // With the server, what it left to this process and can be told to be its own.
    std::vector<pid_t> roots{root};
    for (const auto& [pid, owner] : g_adopted) {
        if (owner == root && still_unreaped(pid)) roots.push_back(pid);
    }
    posix::stop_trees(roots);
    for (std::size_t i = 1; i < roots.size(); ++i) reap_adopted(roots[i]);
}

void become_subreaper() noexcept { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void stop_adopted_processes() {
    std::lock_guard reap_lock(g_reap_mutex);
    // Each round stops the adopted trees found and reaps them; what they left behind (a child
    // re-parented here when its parent died) is found by the next round.
    std::set<pid_t> tried;
    for (int round = 0; round < 16; ++round) {
        std::vector<pid_t> adopted;
        for (const auto& [pid, entry] : adopted_children()) {
            if (!tried.contains(pid)) adopted.push_back(pid);
        }
        if (adopted.empty()) return;
        for (pid_t pid : adopted) {
            // An unreaped child of this process: its pid cannot be reused before it is reaped here.
            tried.insert(pid);
            stop_unreaped_tree(pid);
            reap_adopted(pid);
        }
    }
}

void stop_started_processes() {
    std::lock_guard reap_lock(g_reap_mutex);
    std::vector<pid_t> roots;
    {
        std::lock_guard lock(g_released_mutex);
        for (pid_t pid : g_started) {
            if (still_unreaped(pid)) roots.push_back(pid);
        }
    }
    posix::stop_trees(roots);
}

bool reap_adopted_processes() {
    std::lock_guard reap_lock(g_reap_mutex);
    reap_released();
    for (const auto& [pid, entry] : notice_adopted()) {
        if (entry.state == 'Z') reap_adopted(pid);
    }
    return true;
}

std::expected<ProcessOutput, std::string> run_to_end(Command command) {
    command.stdin_mode = Command::Stdio::null;
    auto out = TARNWICK_TRY(make_pipe());
    auto err = TARNWICK_TRY(make_pipe());

    auto pid = spawn_with(command, Redirects{-1, out.second.get(), err.second.get()});
    out.second.reset();
    err.second.reset();
    ChildProcess child(NativeProcess{TARNWICK_TRY(pid)});

    ProcessOutput result;
    pollfd fds[2] = {{out.first.get(), POLLIN, 0}, {err.first.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buf[65536];
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    result.status = TARNWICK_TRY(child.wait());
    return result;
}

void exit_process(int code) { ::_exit(code); }

}  // namespace tarnwick::platform
