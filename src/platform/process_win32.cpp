#include "platform/process.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "base/try.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

using win32::UniqueHandle;

std::string last_error_text() { return win32::error_text(::GetLastError()); }

// One argument quoted so that the system's command-line splitter gives it back unchanged: quotes
// only when needed, a backslash run doubled before a quote (and before the closing quote).
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

// Environment names compare without regard to case, as the system does.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring name_of(const std::wstring& entry) {
    // A leading '=' belongs to the name (the system's per-drive folder entries look like "=C:=C:\").
    const auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq);
}

// The child's environment block: "name=value" entries sorted by name without regard to case, each
// ending with a NUL and the block with one more.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> entries;
    std::vector<std::pair<std::wstring, std::wstring>> overrides;
    for (const auto& [name, value] : command.env) overrides.emplace_back(win32::widen(name), win32::widen(value));
    if (!command.clear_env) {
        if (wchar_t* block = ::GetEnvironmentStringsW()) {
            for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
                std::wstring entry(p);
                const std::wstring name = name_of(entry);
                const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                                    [&](const auto& kv) { return same_name(kv.first, name); });
                if (!overridden) entries.push_back(std::move(entry));
            }
            ::FreeEnvironmentStringsW(block);
        }
    }
    // A later setting of the same name replaces an earlier one.
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        const bool replaced_later =
            std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, overrides.end(),
                        [&](const auto& kv) { return same_name(kv.first, overrides[i].first); });
        if (!replaced_later) entries.push_back(overrides[i].first + L"=" + overrides[i].second);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring na = name_of(a), nb = name_of(b);
        return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(), static_cast<int>(nb.size()),
                                      TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// The PATH the child will see.
std::wstring child_path(const Command& command) {
    std::optional<std::string> path;
    for (const auto& [name, value] : command.env)
        if (same_name(win32::widen(name), L"PATH")) path = value;
    if (path) return win32::widen(*path);
    if (command.clear_env) return {};
    std::vector<wchar_t> buf(32768);
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", buf.data(), static_cast<DWORD>(buf.size()));
    return n > 0 && n < buf.size() ? std::wstring(buf.data(), n) : std::wstring();
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file a bare tool name stands for: searched in the child's PATH, with ".exe" added when the
// name has no extension. The name itself when nothing is found: the start then fails with the system's text.
std::wstring resolve_program(const Command& command) {
    std::wstring program = command.program.native();
    if (!command.search_path || program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    std::vector<std::wstring> names{program};
    if (!std::filesystem::path(program).has_extension()) names.insert(names.begin(), program + L".exe");
    const std::wstring path = child_path(command);
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        for (const auto& name : names) {
            std::wstring candidate = dir + ((dir.back() == L'\\' || dir.back() == L'/') ? L"" : L"\\") + name;
            if (is_file(candidate)) return candidate;
        }
    }
    return program;
}

// An inheritable copy of a standard handle for the child, or nothing when this process has none.
UniqueHandle inheritable_copy(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return {};
    return UniqueHandle(copy);
}

// Every child is started inside one job of the launcher's own that ends whatever is still in it when
// the launcher ends (its last handle closes with the process). A server's descendants, detached ones
// included, inherit the job and cannot break away from it.
// Why the job could not be made, when it could not.
DWORD g_job_error = ERROR_SUCCESS;

HANDLE servers_job() {
    static const HANDLE job = [] {
        HANDLE h = ::CreateJobObjectW(nullptr, nullptr);
        if (!h) {
            g_job_error = ::GetLastError();
            return HANDLE{};
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // A job that would not end its processes is no use: none is made.
        if (!::SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            g_job_error = ::GetLastError();
            ::CloseHandle(h);
            return HANDLE{};
        }
        return h;
    }();
    return job;
}

// The ids of the children this module started and still holds a record of.
std::mutex g_started_mutex;
std::multiset<DWORD> g_started;

struct Redirects {
    HANDLE out = nullptr;  // nullptr: inherit this process's own
    HANDLE err = nullptr;
};

std::expected<NativeProcess, std::string> spawn_with(const Command& command, const Redirects& io) {
    if (auto unpassable = unpassable_command_text(command)) return std::unexpected(std::move(*unpassable));
    const std::wstring application = resolve_program(command);
    std::wstring line;
    append_quoted(line, command.program.native());
    for (const auto& arg : command.args) {
        line += L' ';
        append_quoted(line, win32::widen(arg));
    }
    std::wstring environment = environment_block(command);

    // Only the three standard handles are inherited, each an inheritable copy made for this start.
    UniqueHandle in, out, err;
    if (command.stdin_mode == Command::Stdio::null) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        in.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
        if (!in) return std::unexpected(last_error_text());
    } else {
        in = inheritable_copy(::GetStdHandle(STD_INPUT_HANDLE));
    }
    out = inheritable_copy(io.out ? io.out : ::GetStdHandle(STD_OUTPUT_HANDLE));
    err = inheritable_copy(io.err ? io.err : ::GetStdHandle(STD_ERROR_HANDLE));

    std::vector<HANDLE> inherited;
    for (const auto* h : {&in, &out, &err})
        if (*h) inherited.push_back(h->get());

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attribute_storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::unexpected(last_error_text());
    struct AttributeListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!inherited.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr))
        return std::unexpected(last_error_text());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.get();
    startup.StartupInfo.hStdOutput = out.get();
    startup.StartupInfo.hStdError = err.get();
    startup.lpAttributeList = attributes;

    // Started suspended, so that it is in the job before it can start anything of its own.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (command.no_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                          environment.data(), nullptr, &startup.StartupInfo, &info))
        return std::unexpected(last_error_text());
    // A child outside the job would outlive the launcher: it is ended before it has run at all.
    HANDLE job = servers_job();
    if (!job || !::AssignProcessToJobObject(job, info.hProcess)) {
        const DWORD error = job ? ::GetLastError() : g_job_error;
        ::TerminateProcess(info.hProcess, 1);
        ::WaitForSingleObject(info.hProcess, INFINITE);
        ::CloseHandle(info.hThread);
        ::CloseHandle(info.hProcess);
        return std::unexpected("cannot put the process into the launcher's job: " + win32::error_text(error));
    }
    ::ResumeThread(info.hThread);
    {
        std::lock_guard lock(g_started_mutex);
        g_started.insert(info.dwProcessId);
    }
    return NativeProcess{info.hProcess, info.hThread, info.dwProcessId};
}

ExitStatus exit_status_of(HANDLE process) {
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return ExitStatus::exited(code);
}

}  // namespace

std::optional<std::string> signal_name(int) { return std::nullopt; }

bool ChildProcess::valid() const noexcept { return native_.process != nullptr; }
std::uint32_t ChildProcess::id() const noexcept { return native_.id; }

// Closing the handles neither stops the process nor loses anything: the system keeps no zombie.
void ChildProcess::release() noexcept {
    const NativeProcess native = std::exchange(native_, NativeProcess{});
    if (native.process) {
        std::lock_guard lock(g_started_mutex);
        if (auto it = g_started.find(native.id); it != g_started.end()) g_started.erase(it);
    }
    if (native.thread) ::CloseHandle(native.thread);
    if (native.process) ::CloseHandle(native.process);
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (exit_) return exit_;
    if (!valid()) return std::unexpected(win32::error_text(ERROR_INVALID_HANDLE));
    const DWORD r = ::WaitForSingleObject(native_.process, 0);
    if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
    if (r != WAIT_OBJECT_0) return std::unexpected(last_error_text());
    exit_ = exit_status_of(native_.process);
    return exit_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (exit_) return *exit_;
    if (!valid()) return std::unexpected(win32::error_text(ERROR_INVALID_HANDLE));
    if (::WaitForSingleObject(native_.process, INFINITE) != WAIT_OBJECT_0) return std::unexpected(last_error_text());
    exit_ = exit_status_of(native_.process);
    return *exit_;
}

std::expected<void, std::string> ChildProcess::kill() {
    if (!valid()) return std::unexpected(win32::error_text(ERROR_INVALID_HANDLE));
    if (exit_) return {};
    if (::TerminateProcess(native_.process, 1)) return {};
    const DWORD error = ::GetLastError();
    // Terminating a process that has already ended is refused; that counts as done.
    if (::WaitForSingleObject(native_.process, 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(win32::error_text(error));
}

std::expected<ChildProcess, std::string> spawn(const Command& command) {
    return ChildProcess(TARNWICK_TRY(spawn_with(command, Redirects{})));
}

std::optional<Command> tree_stop_command(std::uint32_t pid) {
    // Always the system's own tool: a bare name would also be looked for in the working folder and in
    // PATH, where anyone could plant a program of that name.
    std::vector<wchar_t> folder(MAX_PATH);
    for (;;) {
        const UINT n = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (n == 0) return std::nullopt;
        if (n < folder.size()) {
            folder.resize(n);
            break;
        }
        folder.resize(n);
    }
    Command command;
    command.program = std::filesystem::path(std::wstring(folder.begin(), folder.end())) / L"taskkill.exe";
    command.no_window = true;
    command.args = {"/PID", std::to_string(pid), "/T", "/F"};
    return command;
}

void stop_process_tree(const ChildProcess& child) {
    if (!child.valid()) return;
    // Its output is not shown and its outcome is not reported.
    if (auto command = tree_stop_command(child.id())) (void)run_to_end(std::move(*command));
}

std::expected<ProcessOutput, std::string> run_to_end(Command command) {
    command.stdin_mode = Command::Stdio::null;
    SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (!::CreatePipe(&out_r, &out_w, &plain, 0)) return std::unexpected(last_error_text());
    UniqueHandle out_read(out_r), out_write(out_w);
    if (!::CreatePipe(&err_r, &err_w, &plain, 0)) return std::unexpected(last_error_text());
    UniqueHandle err_read(err_r), err_write(err_w);

    auto native = spawn_with(command, Redirects{out_write.get(), err_write.get()});
    out_write.reset();
    err_write.reset();
    ChildProcess child(TARNWICK_TRY(native));

    // Both streams are drained at once, so a child that fills one pipe never blocks on it.
    ProcessOutput result;
    auto drain = [](HANDLE pipe, std::string& sink) {
        char buf[65536];
        DWORD n = 0;
        while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
    };
    std::thread err_reader(drain, err_read.get(), std::ref(result.err));
    drain(out_read.get(), result.out);
    err_reader.join();

    result.status = TARNWICK_TRY(child.wait());
    return result;
}

void become_subreaper() noexcept {}

void stop_adopted_processes() {
    HANDLE job = servers_job();
    if (!job) return;
    // The process ids in the job; the list grows until it holds them all.
    std::vector<unsigned char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 64 * sizeof(ULONG_PTR));
    for (;;) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
        if (::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(storage.size()),
                                        nullptr) ||
            ::GetLastError() != ERROR_MORE_DATA)
            break;
        storage.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                       list->NumberOfAssignedProcesses * 2 * sizeof(ULONG_PTR));
    }
    const auto* list = reinterpret_cast<const JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    std::set<DWORD> started;
    {
        std::lock_guard lock(g_started_mutex);
        started.insert(g_started.begin(), g_started.end());
    }
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        const auto id = static_cast<DWORD>(list->ProcessIdList[i]);
        if (started.contains(id)) continue;
        UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
        if (!process) continue;
        // The id may have ended and been given to another process between the listing and the opening.
        BOOL in_job = FALSE;
        if (!::IsProcessInJob(process.get(), job, &in_job) || !in_job) continue;
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), 1000);
    }
}

void stop_started_processes() {
    if (HANDLE job = servers_job()) ::TerminateJobObject(job, 1);
}

// Nothing is re-parented here: the job holds what the servers leave behind.
bool reap_adopted_processes() { return false; }

bool process_running(std::uint32_t pid) noexcept {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

void exit_process(int code) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    __builtin_unreachable();
}

}  // namespace tarnwick::platform
