/*
 * Helpers for the process-control tests: temporary folders, fixture server paths taken from build
 * settings, polling waits, looking at processes from outside, a free-port search, and ending
 * processes left behind by a failed test. wait_until is the one polling loop; wait_for_file builds
 * on it, and read_report runs wait_for_file with a zero time-out inside its own wait_until.
 * FailureCleanup uses process_alive and kill_with_tool when it is destroyed.
 */
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/net.hpp"
#include "platform/process.hpp"

namespace tarnwick::testing {
namespace fs = std::filesystem;

// Keeps drawing random names until create_directory makes a new folder; it answers false for an
// existing one, so a folder already there is never taken over.
TempDir::TempDir() {
    std::random_device device;
    for (;;) {
        path_ = fs::temp_directory_path() / ("tarnwick-test-" + std::to_string(device()));
        if (fs::create_directory(path_)) break;
    }
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path python3() { return TARNWICK_PYTHON3; }
fs::path fixture_server() { return fs::path(TARNWICK_FIXTURES_DIR) / "fixture_server.py"; }

#ifdef TARNWICK_FIXTURE_SERVER_EXE
fs::path fixture_program() { return TARNWICK_FIXTURE_SERVER_EXE; }
std::vector<std::string> fixture_program_args() { return {}; }
#else
fs::path fixture_program() { return python3(); }
std::vector<std::string> fixture_program_args() { return {fixture_server().string()}; }
#endif

// Once the deadline has passed, the condition is checked one last time, so a state reached during
// the final 10 ms sleep still counts.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::string> wait_for_file(const fs::path& file, std::chrono::milliseconds timeout) {
    if (!wait_until([&] { return fs::exists(file); }, timeout)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each poll reads the file at most once, because wait_for_file gets a zero time-out; the outer
// wait uses wait_until's default of ten seconds.
nlohmann::json read_report(const fs::path& file) {
    // Wine may refuse to open a file for a moment after it was renamed into place: read until it parses.
    std::optional<std::string> text;
    wait_until([&] {
        text = wait_for_file(file, std::chrono::milliseconds(0));
        return text && nlohmann::json::accept(*text);
    });
    EXPECT_TRUE(text && nlohmann::json::accept(*text)) << "no report at " << file;
    // After a failed read the test is already marked failed, and an empty JSON object comes back.
    return text && nlohmann::json::accept(*text) ? nlohmann::json::parse(*text) : nlohmann::json::object();
}

bool process_alive(std::int64_t pid) {
#ifdef _WIN32
    return platform::process_running(static_cast<std::uint32_t>(pid));
#else
    // The state letter is the second character after the last ')', because the command name in
    // parentheses may itself hold spaces or ')'; for "42 (a b) S 1" it is 'S'. A missing file
    // means the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
#endif
}

// Tries up to 200 random bases from 20000 to 29999; every port in the run must refuse a connection
// and accept a listen. With count 3 and base 24000, ports 24000 to 24002 are checked. On failure
// it records a test failure and answers 0.
std::uint16_t free_port_run(int count) {
    std::random_device device;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto base = static_cast<std::uint16_t>(20000 + device() % 10000);
        bool all_free = true;
        for (int i = 0; i < count && all_free; ++i) {
            const auto port = static_cast<std::uint16_t>(base + i);
            all_free = !platform::tcp_connect_timeout("127.0.0.1", port, std::chrono::seconds(1)) &&
                       platform::tcp_listen("127.0.0.1", port).has_value();
        }
        if (all_free) return base;
    }
    ADD_FAILURE() << "no run of " << count << " free ports found";
    return 0;
}

void kill_with_tool(const std::string& signal, std::int64_t pid) {
    platform::Command command;
#ifdef _WIN32
    // Windows has no signals: the system's tool ends the process alone, whatever the signal.
    (void)signal;
    command.program = "taskkill.exe";
    command.args = {"/PID", std::to_string(pid), "/F"};
#else
    command.program = "kill";
    command.args = {signal, std::to_string(pid)};
#endif
    command.search_path = true;
    (void)platform::run_to_end(command);
}

FailureCleanup::~FailureCleanup() {
    // Only a failed test triggers the kill; processes that have already ended are skipped.
    if (!::testing::Test::HasFailure()) return;
    for (auto pid : pids_) {
        if (process_alive(pid)) kill_with_tool("-KILL", pid);
    }
}

void write_file(const fs::path& file, const std::string& content, fs::perms perms) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written before
    // the mode is applied, and a read-only mode cannot block the write.
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, perms);
}

}  // namespace tarnwick::testing
