// Start-up to window of the real launcher (exec to "Window created for", less the server's own start),
// what starting the guardian adds to it, and the page-to-program round trip of list_servers in the real
// web view. Needs an X display.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "tests/main/e2e/launcher_harness.hpp"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Time from starting the fixture server by itself (as the launcher does) until its port answers.
std::optional<double> server_start_ms(const e2e::LauncherInstall& install, std::uint16_t port) {
    platform::Command command;
    command.program = install.server_program();
    command.args = {"-I", "-B", "-m", "tarnwick.web.server", "--port", std::to_string(port)};
    command.clear_env = true;
    command.env = {{"PATH", "/usr/bin:/bin"}};
    const auto t0 = Clock::now();
    auto child = platform::spawn(command);
    if (!child) return std::nullopt;
    std::optional<double> elapsed;
    while (Clock::now() - t0 < std::chrono::seconds(30)) {
        if (port_in_use(port)) {
            elapsed = ms(Clock::now() - t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)child->kill();
    (void)child->wait();
    return elapsed;
}

struct LauncherTimes {
    double ready = 0;   // exec to "UI server ready on port"
    double window = 0;  // exec to "Window created for"
};

// Times from starting the launcher until its two progress lines, polled every millisecond.
std::optional<LauncherTimes> launcher_times(const e2e::LauncherInstall& install) {
    const auto t0 = Clock::now();
    e2e::LauncherRun run(install);
    LauncherTimes times;
    while (Clock::now() - t0 < std::chrono::seconds(90)) {
        const std::string err = run.stderr_text();
        if (times.ready == 0 && err.find("UI server ready on port ") != std::string::npos)
            times.ready = ms(Clock::now() - t0);
        if (err.find("Window created for ") != std::string::npos) {
            times.window = ms(Clock::now() - t0);
            run.request_quit();
            run.wait_for_exit(std::chrono::seconds(30));
            return times;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

struct ProbeRun {
    double call_us = 0;  // inside the process: the call itself
    double wall_ms = 0;  // from start to exit of the whole probe process
};

std::optional<ProbeRun> probe(bool guardian) {
    platform::Command command;
    command.program = TARNWICK_GUARDIAN_PROBE;
    if (!guardian) command.args = {"anchor"};
    const auto t0 = Clock::now();
    auto out = platform::run_to_end(command);
    const double wall = ms(Clock::now() - t0);
    if (!out || !out->status.success()) return std::nullopt;
    return ProbeRun{std::strtod(out->out.c_str(), nullptr), wall};
}

// The guardian's start against a bare anchor (the same probe without it), interleaved, the machine
// left idle before each round so that each round pays the cold costs a user's start pays.
bool print_guardian_cost() {
    constexpr int kRounds = 5, kPerRound = 10;
    std::vector<double> call, wall, anchor_wall;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (int i = 0; i < kPerRound; ++i) {
            auto with = probe(true);
            auto without = probe(false);
            if (!with || !without) return false;
            call.push_back(with->call_us / 1000.0);
            wall.push_back(with->wall_ms);
            anchor_wall.push_back(without->wall_ms);
        }
    }
    fmt::print("guardian start, {} interleaved runs against the same process without it:\n", call.size());
    fmt::print("  the call in main:               {:8.3f} ms median, p99 {:.3f} ms\n", percentile(call, 0.5),
               percentile(call, 0.99));
    fmt::print("  process start to end:           {:8.3f} ms median (anchor {:.3f} ms), difference {:.3f} ms\n",
               percentile(wall, 0.5), percentile(anchor_wall, 0.5), percentile(wall, 0.5) - percentile(anchor_wall, 0.5));
    return true;
}

}  // namespace

int main() {
    if (!e2e::have_display()) {
        std::fputs("startup_bench needs an X display: run it under xvfb-run\n", stderr);
        return 1;
    }
    if (!print_guardian_cost()) {
        std::fputs("a guardian probe did not finish\n", stderr);
        return 1;
    }
    constexpr int kRuns = 7;
    const e2e::LauncherInstall install(e2e::ServerForm::python_venv, TARNWICK_ROUNDTRIP_PAGE);

    std::vector<double> server, ready, window;
    for (int i = 0; i < kRuns; ++i) {
        auto s = server_start_ms(install, testing::free_port_run(1));
        auto t = launcher_times(install);
        if (!s || !t) {
            std::fputs("a run did not finish\n", stderr);
            return 1;
        }
        server.push_back(*s);
        ready.push_back(t->ready);
        window.push_back(t->window);
    }
    const double server_median = percentile(server, 0.5);
    const double window_median = percentile(window, 0.5);
    fmt::print("start-up to window, median of {} runs (Python-mode fixture server):\n", kRuns);
    fmt::print("  exec to \"Window created for\":   {:8.1f} ms (min {:.1f}, max {:.1f})\n", window_median,
               *std::min_element(window.begin(), window.end()), *std::max_element(window.begin(), window.end()));
    fmt::print("  exec to \"UI server ready\":      {:8.1f} ms (the wait probes every 200 ms)\n",
               percentile(ready, 0.5));
    fmt::print("  server's own start to ready:    {:8.1f} ms\n", server_median);
    fmt::print("  launcher's own share:           {:8.1f} ms\n", window_median - server_median);

    // One more run whose page times 1,000 sequential calls.
    e2e::LauncherRun run(install);
    auto report = install.wait_for_report("roundtrip", std::chrono::seconds(120));
    run.request_quit();
    run.wait_for_exit(std::chrono::seconds(30));
    if (!report) {
        std::fputs("the round-trip page sent no report\n", stderr);
        return 1;
    }
    const auto times = (*report)["times"].get<std::vector<double>>();
    const auto batch_means = (*report)["batchMeans"].get<std::vector<double>>();
    const double total = (*report)["total"].get<double>();
    double tick = 1e9;
    for (double t : times) {
        if (t > 0) tick = std::min(tick, t);
    }
    fmt::print("page-to-program round trip of list_servers, {} sequential calls in the real web view:\n", times.size());
    fmt::print("  mean {:.3f} ms; per ten-call batch: median {:.3f} ms, p99 {:.3f} ms a call\n",
               total / static_cast<double>(times.size()), percentile(batch_means, 0.5), percentile(batch_means, 0.99));
    fmt::print("  single calls on the page's {:.3f} ms clock: median {:.3f} ms, p99 {:.3f} ms\n", tick,
               percentile(times, 0.5), percentile(times, 0.99));
    return 0;
}
