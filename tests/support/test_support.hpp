#pragma once
// Shared helpers for the process-control tests: temporary folders, the fixture server, free ports,
// and looking at processes from outside.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net.hpp"

namespace tarnwick::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when released.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The Python interpreter and the fixture server script.
std::filesystem::path python3();
std::filesystem::path fixture_server();

// The fixture server as a launch starts it: the program, and the arguments before its behaviour options.
// POSIX: the Python interpreter with fixture_server.py; Windows: fixture_server.exe alone.
std::filesystem::path fixture_program();
std::vector<std::string> fixture_program_args();

// Polls until the condition holds or the time-out passes; answers the last result.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The whole content of a file once it exists (written atomically by the fixture), or nothing after the time-out.
std::optional<std::string> wait_for_file(const std::filesystem::path& file,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The fixture's JSON report from that file; fails the current test when it does not appear.
nlohmann::json read_report(const std::filesystem::path& file);

// True while the pid names a process that has not ended (POSIX: a zombie counts as ended).
bool process_alive(std::int64_t pid);

// `count` consecutive loopback ports that are free now, from a random place above 20000.
std::uint16_t free_port_run(int count);

// Sends the signal (a `kill` option such as "-TERM") to the pid with the system's `kill` tool.
// Windows, which has no signals: `taskkill /PID n /F` ends the process alone, whatever the signal.
void kill_with_tool(const std::string& signal, std::int64_t pid);

// Ends the listed processes that are still alive when the test has failed, so that a failed stop
// leaves nothing running behind the test.
class FailureCleanup {
public:
    FailureCleanup() = default;
    FailureCleanup(const FailureCleanup&) = delete;
    FailureCleanup& operator=(const FailureCleanup&) = delete;
    ~FailureCleanup();
    void add(std::int64_t pid) { pids_.push_back(pid); }

private:
    std::vector<std::int64_t> pids_;
};

// A socket bound to ipv4:port that does not listen and shares the address with nobody: it holds the port
// but accepts no connection. The error is the system's text.
[[nodiscard]] std::expected<platform::TcpSocket, std::string> tcp_bind(std::string_view ipv4, std::uint16_t port);

// Sets or replaces a variable of this process; removes one (an unset one is no error).
void set_env_var(const std::string& name, const std::string& value);
void remove_env_var(const std::string& name);

// Writes a file (creating its folders) with the given content and mode bits.
void write_file(const std::filesystem::path& file, const std::string& content,
                std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);

}  // namespace tarnwick::testing
