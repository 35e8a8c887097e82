#pragma once
// The page server fixture and the X window queries used by the web-view tests and benchmark.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"

namespace tarnwick::shell::testing {

// The fixture page server of tests/support/page_server.py, on two loopback ports of its own choosing.
class PageServer {
public:
    explicit PageServer(const std::filesystem::path& script) {
        dir_ = std::filesystem::temp_directory_path() / ("tarnwick-pages-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir_);
        platform::Command command;
        command.program = "python3";
        command.search_path = true;
        command.args = {script.string(), "--port-file", (dir_ / "ports").string(), "--report-file",
                        (dir_ / "reports").string()};
        auto child = platform::spawn(command);
        if (!child) throw std::runtime_error("cannot start the page server: " + child.error());
        child_ = std::move(*child);
        // A loaded machine can take seconds to start the interpreter.
        for (int i = 0; i < 1200 && !std::filesystem::exists(dir_ / "ports"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::ifstream ports(dir_ / "ports");
        if (!(ports >> main_port_ >> frame_port_ >> v4_port_ >> v6_port_)) {
            // Stopped here: a server left running would hold the test's output open.
            (void)child_.kill();
            (void)child_.wait();
            throw std::runtime_error("the page server wrote no ports");
        }
    }
    ~PageServer() {
        (void)child_.kill();
        (void)child_.wait();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    int main_port() const { return main_port_; }
    int frame_port() const { return frame_port_; }
    // The servers that stand for other programs on loopback: 127.0.0.2, and ::1 (0 without IPv6).
    int v4_port() const { return v4_port_; }
    int v6_port() const { return v6_port_; }
    std::string main_url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(main_port_) + path;
    }
    // The reports posted so far, one JSON text each.
    std::vector<std::string> reports() const {
        std::vector<std::string> lines;
        std::ifstream in(dir_ / "reports");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits until `count` reports arrived or the time is up.
    std::vector<std::string> wait_for_reports(std::size_t count, std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        auto lines = reports();
        while (lines.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lines = reports();
        }
        return lines;
    }

private:
    std::filesystem::path dir_;
    platform::ChildProcess child_;
    int main_port_ = 0, frame_port_ = 0, v4_port_ = 0, v6_port_ = 0;
};

inline bool have_display() { return platform::env_var_os("DISPLAY").has_value(); }

struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs an X tool to its end; its standard output, or nothing when it failed.
inline std::optional<std::string> run_x_tool(const std::string& tool, std::vector<std::string> args) {
    platform::Command command;
    command.program = tool;
    command.search_path = true;
    command.args = std::move(args);
    auto out = platform::run_to_end(command);
    if (!out || !out->status.success()) return std::nullopt;
    return out->out;
}

// The id of the visible X window with this exact title.
inline std::optional<std::string> x_window_id(const std::string& title) {
    auto ids = run_x_tool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!ids || ids->empty()) return std::nullopt;
    return ids->substr(0, ids->find('\n'));
}

// The window's geometry as the X server reports it.
inline std::optional<XGeometry> x_window_geometry(const std::string& id) {
    auto shell = run_x_tool("xdotool", {"getwindowgeometry", "--shell", id});
    if (!shell) return std::nullopt;
    XGeometry g;
    std::istringstream lines(*shell);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::stoi(line.substr(eq + 1));
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

// One property of the window as xprop prints it.
inline std::optional<std::string> x_window_property(const std::string& id, const std::string& property) {
    return run_x_tool("xprop", {"-id", id, property});
}

}  // namespace tarnwick::shell::testing
