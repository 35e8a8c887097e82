#pragma once
// Runs the real launcher binary from a folder of its own, with the end-to-end fixture server beside
// it, and looks at what it did: its standard error, its window on the X display, its servers.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::e2e {

enum class ServerForm { python_venv, standalone, none };

// A folder with a copy of the launcher, the fixture server in one of its two forms, the control
// folder that the fixture reads (with the page: a file of tests/main/e2e/pages or an absolute path), an
// empty home and an empty working directory.
class LauncherInstall {
public:
    LauncherInstall(ServerForm form, const std::string& page);
    // Kills any server that is still running (one left behind by a launcher that was killed).
    ~LauncherInstall();
    LauncherInstall(const LauncherInstall&) = delete;
    LauncherInstall& operator=(const LauncherInstall&) = delete;

    const std::filesystem::path& root() const noexcept { return dir_.path(); }
    std::filesystem::path launcher() const { return root() / "tarnwick"; }
    std::filesystem::path control() const { return root() / "e2e-control"; }
    // The program the launcher starts: server/bin/python3 or tarnwick-server.
    std::filesystem::path server_program() const;
    // Makes every server started without a character exit at once with the code.
    void make_first_server_exit(int code) const;
    // The record a fixture server wrote when it started on the port.
    std::optional<nlohmann::json> server_record(std::uint16_t port) const;
    // Every record written so far, by port.
    std::vector<std::pair<std::uint16_t, nlohmann::json>> server_records() const;
    // The page's report of that name, once it arrives.
    std::optional<nlohmann::json> wait_for_report(const std::string& name, std::chrono::seconds timeout) const;

private:
    testing::TempDir dir_;
    ServerForm form_;
};

// One run of the launcher with its standard error captured to a file.
class LauncherRun {
public:
    // `redirects`: more redirections for the shell that starts it, such as "2>&-" to close a stream;
    // `display`: the X display it opens, when not the test's own.
    explicit LauncherRun(const LauncherInstall& install, const std::string& redirects = "",
                         const std::string& display = "");
    ~LauncherRun();

    std::uint32_t pid() const noexcept { return child_.id(); }
    std::string stderr_text() const;
    // Waits until standard error holds a line that starts with the prefix; the whole line, or nothing.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::seconds timeout) const;
    // Asks the launcher to quit as the system would: SIGTERM, or the signal given as a `kill` option.
    void request_quit(const std::string& signal = "-TERM") const;
    // The exit status, or nothing when it has not ended within the time-out (it is then killed).
    std::optional<platform::ExitStatus> wait_for_exit(std::chrono::seconds timeout);

private:
    std::filesystem::path stderr_file_;
    platform::ChildProcess child_;
    bool ended_ = false;
};

// ---- The X display ----
bool have_display();

// An X server of the test's own (Xvfb), which the test can take away from under a launcher.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":<number>", or empty when no X server could be started.
    const std::string& name() const noexcept { return name_; }
    // Kills the X server, as a crashed display server or a log-out would end it.
    void kill();

private:
    std::string name_;
    platform::ChildProcess server_;
};

struct WindowInfo {
    std::string id;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
};
// The visible top-level windows of the process whose title is exactly the text.
std::vector<WindowInfo> windows_of(std::uint32_t pid, const std::string& title);
// The root window's size.
std::pair<int, int> screen_size();
// Saves a picture of the window under <build>/artefacts/<name>.png once the window shows more than a
// flat colour; the path, or nothing when that did not happen within 15 s.
std::optional<std::filesystem::path> screenshot(const std::string& window_id, const std::string& name);

// Runs a tool found in PATH to its end; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const std::string& tool, const std::vector<std::string>& args);

}  // namespace tarnwick::e2e
