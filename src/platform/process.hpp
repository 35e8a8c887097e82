#pragma once
// Child processes: start from a program path and an argument vector (never through a shell), poll,
// wait, terminate, stop a whole process tree, run a tool to its end.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::platform {

// How a child ended: a normal exit with its 32-bit code, or (POSIX only) a death by signal.
class ExitStatus {
public:
    static ExitStatus exited(std::uint32_t code) noexcept { return ExitStatus(code, 0, false); }
    static ExitStatus signaled(int signal, bool core_dumped = false) noexcept {
        return ExitStatus(0, signal, core_dumped);
    }

    // The exit code of a normal exit; nothing for a death by signal.
    std::optional<std::uint32_t> code() const noexcept {
        return signal_ == 0 ? std::optional<std::uint32_t>(code_) : std::nullopt;
    }
    // The signal number of a death by signal; nothing for a normal exit.
    std::optional<int> signal() const noexcept { return signal_ != 0 ? std::optional<int>(signal_) : std::nullopt; }
    bool core_dumped() const noexcept { return core_dumped_; }
    bool success() const noexcept { return signal_ == 0 && code_ == 0; }
    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(std::uint32_t code, int signal, bool core) noexcept : code_(code), signal_(signal), core_dumped_(core) {}
    std::uint32_t code_;
    int signal_;
    bool core_dumped_;
};

// The short name of a signal ("SIGKILL"), or nothing when the system has none for it.
std::optional<std::string> signal_name(int signal);

// What a tool run to its end left behind.
struct ProcessOutput {
    ExitStatus status = ExitStatus::exited(0);
    std::string out;
    std::string err;
};

// What to start and how. Arguments reach the program unchanged, one by one.
struct Command {
    enum class Stdio { inherit, null };

    std::filesystem::path program;
    std::vector<std::string> args;
    // Start from an empty environment instead of the launcher's own.
    bool clear_env = false;
    // Set (or added) after clearing, in order.
    std::vector<std::pair<std::string, std::string>> env;
    // Look a bare program name up in PATH (for system tools); otherwise the program is a file path,
    // relative ones resolved against the working directory.
    bool search_path = false;
    // Windows: CREATE_NO_WINDOW. POSIX: nothing to do.
    bool no_window = false;
    // POSIX: the child leads a new process group, so a tree stop can reach what it starts.
    bool own_process_group = false;
    Stdio stdin_mode = Stdio::inherit;
};

// The system's own record of a started process.
#ifdef _WIN32
// The process and main-thread handles CreateProcessW gives, and the process id.
struct NativeProcess {
    void* process = nullptr;
    void* thread = nullptr;
    std::uint32_t id = 0;
};
#else
// The process id; it stays reserved while the child is not reaped.
struct NativeProcess {
    int pid = -1;
};
#endif

// A started child process. Move-only; a moved-from record is empty. The process id stays reserved
// (the child is not reaped) until the record is released. Releasing never stops the process.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the record without stopping the process; an exited child is reaped here, a running one later.
    ~ChildProcess();

    bool valid() const noexcept;
    std::uint32_t id() const noexcept;
    const NativeProcess& native() const noexcept { return native_; }

    // Exited (with its status) or still running (nothing); never blocks and never reaps.
    [[nodiscard]] std::expected<std::optional<ExitStatus>, std::string> try_wait();
    // Blocks until the process has exited; no time limit; does not reap.
    [[nodiscard]] std::expected<ExitStatus, std::string> wait();
    // Terminates the process (Windows: exit code 1; POSIX: SIGKILL, standing in for it). An exited process counts as
    // success.
    [[nodiscard]] std::expected<void, std::string> kill();

private:
    friend std::expected<ChildProcess, std::string> spawn(const Command& command);
    friend std::expected<ProcessOutput, std::string> run_to_end(Command command);
    explicit ChildProcess(NativeProcess native) noexcept : native_(native) {}
    void release() noexcept;

    NativeProcess native_;
    std::optional<ExitStatus> exit_;
};

// Why the command cannot reach a process unchanged: a NUL byte in the program path, an argument or
// an environment entry (the system would cut the text there). Nothing when it can.
std::optional<std::string> unpassable_command_text(const Command& command);

// Starts the program. Exec failures come back as the system's text ("No such file or directory"); a
// command that cannot be passed unchanged starts nothing and fails with unpassable_command_text.
// Windows: the child is put, before it runs, into a job of this process's own that ends whatever is
// left in it when this process ends.
[[nodiscard]] std::expected<ChildProcess, std::string> spawn(const Command& command);

// The system tool the tree stop runs: Windows: `taskkill.exe /PID n /T /F` from the system folder,
// never from PATH or the working folder; nothing when the system folder cannot be read. POSIX: nothing
// (the stop is done here, with signals).
std::optional<Command> tree_stop_command(std::uint32_t pid);

// Ends the process and every process it started, forcibly (Windows: tree_stop_command). The outcome
// is not reported; POSIX: SIGKILL to the child's process group and to every descendant found in /proc,
// and to the processes re-parented to this one that can be told to be the child's (see
// reap_adopted_processes): those first seen in its process group, or whose group's or session's leader
// was then still in its tree.
void stop_process_tree(const ChildProcess& child);

// Makes the calling process the one that orphaned descendants of its children are re-parented to, so
// that a server's child that detached itself (double fork, new session) can still be stopped.
// Linux: PR_SET_CHILD_SUBREAPER. Windows: nothing (a job object holding the servers does that work).
void become_subreaper() noexcept;

// Stops every process that was re-parented to this one (see become_subreaper), with everything it
// started, and reaps it. Processes this module started, and those in this process's own group (what
// the window system's libraries start), are left alone. Windows: every process in the job that holds
// the children (see spawn) that this module did not start is terminated.
void stop_adopted_processes();

// Stops the tree of every child that spawn started and that has not been reaped, without any record of
// them: for a registry that cannot be trusted. POSIX: as stop_process_tree for each, at once. Windows:
// every process in the job that holds the children (see spawn) is terminated.
void stop_started_processes();

// One round of reaping (Linux): reaps the processes re-parented to this one that have exited, and the
// released children that have; notes each newly adopted process with the server that it can be told
// to belong to (see stop_process_tree) and has the guardian watch it (see guardian.hpp). False where
// there is nothing of the kind to do (Windows).
bool reap_adopted_processes();

// Runs reap_adopted_processes every 250 ms on a thread of its own ("tarnwick-reaper"), so that no
// adopted process stays a zombie for long; stops and joins the thread when destroyed.
class AdoptedReaper {
public:
    AdoptedReaper();
    ~AdoptedReaper();
    AdoptedReaper(const AdoptedReaper&) = delete;
    AdoptedReaper& operator=(const AdoptedReaper&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

// Runs the command to its end with standard input empty and standard output and error captured.
[[nodiscard]] std::expected<ProcessOutput, std::string> run_to_end(Command command);

#ifdef _WIN32
// Whether the process id names a process that has not ended (for looking at processes from outside;
// an id may be given to a new process once the old one has ended and its last handle is closed).
bool process_running(std::uint32_t pid) noexcept;
#endif

// Ends the calling process at once with the code: no destructors, no unwinding, no flushing.
[[noreturn]] void exit_process(int code);

}  // namespace tarnwick::platform
