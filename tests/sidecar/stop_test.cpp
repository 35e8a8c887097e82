/*
 * Tests how SidecarManager stops its servers: `kill` on one port, `kill_all` over the table, the
 * manager's destructor, the exit status kept for a server that ended, and the per-registry port
 * hash. Each test builds a manager from a fixture launch with behaviour flags and a port range
 * from `free_range`, spawns, then checks which processes are still alive using the pids the
 * fixture writes. The first stop stage is swapped through `options.stop_tree`, while `kill_grace`
 * and `kill_poll` set how long `kill` waits for the server to end before the fallback ends it.
 * Processes started outside the stopped tree are handed to a cleanup object or killed explicitly,
 * so no case leaks into the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "sidecar/exit_status_text.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/readiness.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fixture_spec;
using testing::free_range;
using testing::TempDir;

// A polite first stage: the system's `kill` tool sends SIGTERM to the server alone, the way the
// Windows tree stop is a separate tool that a server may outlast.
void polite_stop(const platform::ChildProcess& child) { testing::kill_with_tool("-TERM", child.id()); }

#ifdef _WIN32
// The system's tree stop without "/T", which ends the server alone: Wine's taskkill, which has no /T,
// stops nothing when given it.
void single_process_stop(const platform::ChildProcess& child) {
    // The command is an optional-like value; the assertion returns early from this void helper
    // when the platform gives no tree stop command.
    auto command = platform::tree_stop_command(child.id());
    ASSERT_TRUE(command);
    // `std::erase` removes every "/T" element, so what remains targets the one pid.
    std::erase(command->args, "/T");
    (void)platform::run_to_end(*command);
}
#endif

// Reads the "pid" field of the JSON report the fixture writes before doing anything else.
std::int64_t reported_pid(const fs::path& report) { return testing::read_report(report)["pid"].get<std::int64_t>(); }

// `stops` counts calls of the real tree stop, so each kill that finds no recorded server must
// leave it unchanged.
TEST(SidecarKill, an_unknown_or_already_killed_port_does_nothing) {
    auto options = free_range(1);
    int stops = 0;
    options.stop_tree = [&stops](const platform::ChildProcess& child) {
        ++stops;
        platform::stop_process_tree(child);
    };
    SidecarManager manager(fixture_spec({"--never-listen"}), options);
    manager.kill(options.first_port);
    EXPECT_EQ(stops, 0);
    auto port = manager.spawn(std::nullopt);
    ASSERT_TRUE(port) << port.error();
    // A port one above the spawned one is not recorded, so this kill must not stop the recorded
    // server either.
    manager.kill(static_cast<std::uint16_t>(*port + 1));
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(manager.ports().size(), 1u);
    manager.kill(*port);
    // The second kill finds the port already removed, so `stops` stays at 1.
    manager.kill(*port);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(manager.ports().empty());
}

// The fixture reports its own pid, a grandchild's pid, and an escapee file holding two pids
// separated by whitespace, for four pids in all.
TEST(SidecarKill, the_server_and_every_process_it_started_end) {
    TempDir dir;
    SidecarManager manager(
        fixture_spec({"--report", (dir / "report").string(), "--grandchild", (dir / "grandchild").string(), "--escapee",
                      (dir / "escapee").string(), "--never-listen"}),
        free_range(1));
    auto port = manager.spawn(std::nullopt);
    ASSERT_TRUE(port) << port.error();
    std::vector<std::int64_t> pids = {reported_pid(dir / "report")};
    auto grandchild = testing::wait_for_file(dir / "grandchild");
    auto escapee = testing::wait_for_file(dir / "escapee");
    ASSERT_TRUE(grandchild && escapee);
    pids.push_back(std::stoll(*grandchild));
    std::istringstream pair(*escapee);
    // Reads each whitespace-separated number of the escapee file until extraction fails.
    for (std::int64_t pid; pair >> pid;) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 4u);
    // Each pid is handed to the cleanup object before the kill, so all four are registered even if
    // a later expectation fails.
    testing::FailureCleanup cleanup;
    for (auto pid : pids) cleanup.add(pid);

    manager.kill(*port);

    // The server itself must be gone as soon as `kill` returns, while its descendants are polled
    // with `wait_until` because their end can lag.
    EXPECT_FALSE(testing::process_alive(pids[0])) << "the server is gone when kill returns";
    for (auto pid : pids) EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid); })) << pid;
    // A killed port is no longer recorded, so it has no exit status.
    EXPECT_FALSE(manager.exit_status(*port));
}

// `polite_stop` sends SIGTERM only; the fixture waits 0.3 s and then writes the marker, well
// inside the 10 s grace, so `kill` must wait for that rather than force an end.
TEST(SidecarKill, a_server_that_ends_within_the_grace_is_left_to_end_by_itself) {
    TempDir dir;
    auto options = free_range(1);
    options.stop_tree = polite_stop;
    options.kill_grace = 10s;
    SidecarManager manager(fixture_spec({"--linger-on-term", "0.3", "--marker", (dir / "marker").string()}), options);
    auto port = manager.spawn(std::nullopt);
    ASSERT_TRUE(port) << port.error();
    // The fixture listens once its SIGTERM handler is in place.
    ASSERT_TRUE(testing::wait_until([&] { return port_in_use(*port); }));

    manager.kill(*port);

    // Terminated early, the server could not have written the marker after its 0.3 s linger.
    EXPECT_EQ(testing::wait_for_file(dir / "marker", 0ms), "ended by itself");
}

// With a 30 s poll and a 60 s grace, a wait that slept before its first check would take at least
// 30 s, far above the 10 s bound.
TEST(SidecarKill, a_server_the_tree_stop_ended_is_released_at_the_first_poll_without_a_sleep) {
    auto options = free_range(1);
#ifdef _WIN32
    options.stop_tree = single_process_stop;
#endif
    // A grace period that slept before its first poll would take one whole poll interval here.
    options.kill_grace = 60s;
    options.kill_poll = 30s;
    SidecarManager manager(fixture_spec({"--never-listen"}), options);
    auto port = manager.spawn(std::nullopt);
    ASSERT_TRUE(port) << port.error();
    const auto begin = std::chrono::steady_clock::now();
    manager.kill(*port);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_TRUE(manager.ports().empty());
}

// In every case the server ignores SIGTERM or the first stage does nothing, so `kill` has to wait
// the full 400 ms grace and then end the server itself.
TEST(SidecarKill, a_server_that_outlasts_the_first_stage_is_terminated_after_the_grace) {
    struct Case {
        std::string name;
        std::function<void(const platform::ChildProcess&)> stop_tree;
    } cases[] = {
#ifndef _WIN32
        {"ignores the polite stop", polite_stop},  // a signal; Windows has none
#endif
        {"tree stop tool missing",
         [](const platform::ChildProcess&) {
             platform::Command command;
             // A program name that is not on the search path, so the first stage runs and fails
             // without stopping anything.
             command.program = "tarnwick-no-such-tool";
             command.search_path = true;
             (void)platform::run_to_end(command);
         }},
        {"tree stop does nothing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto options = free_range(1);
        options.stop_tree = c.stop_tree;
        options.kill_grace = 400ms;
        SidecarManager manager(fixture_spec({"--report", (dir / "report").string(), "--ignore-term", "--grandchild",
                                             (dir / "grandchild").string(), "--never-listen"}),
                               options);
        auto port = manager.spawn(std::nullopt);
        ASSERT_TRUE(port) << port.error();
        const auto pid = reported_pid(dir / "report");
        auto grandchild = testing::wait_for_file(dir / "grandchild");
        ASSERT_TRUE(grandchild);

        const auto start = std::chrono::steady_clock::now();
        manager.kill(*port);
        const auto took = std::chrono::steady_clock::now() - start;

        EXPECT_GE(took, 400ms) << "terminated before the grace period ended";
        EXPECT_FALSE(testing::process_alive(pid));
        // The fallback ends the server alone; what it started keeps running (the Windows fixture's
        // child ends with it, as it is in the fixture's own job).
#ifndef _WIN32
        EXPECT_TRUE(testing::process_alive(std::stoll(*grandchild)));
#endif
        // The grandchild outlives the fallback, so it is killed here with SIGKILL before the next
        // case starts.
        testing::kill_with_tool("-KILL", std::stoll(*grandchild));
    }
}

// `--exit 3` makes the server exit at once; a second manager keeps a running server to show that
// only an ended one reports a status.
TEST(SidecarExitStatus, an_exited_server_stays_recorded_with_its_status_until_killed) {
    auto options = free_range(2);
    SidecarManager manager(fixture_spec({"--exit", "3"}), options);
    auto exited = manager.spawn(std::nullopt);
    ASSERT_TRUE(exited) << exited.error();
    SidecarManager running(fixture_spec({"--never-listen"}), free_range(1));
    auto alive = running.spawn(std::nullopt);
    ASSERT_TRUE(alive) << alive.error();

    ASSERT_TRUE(testing::wait_until([&] { return manager.exit_status(*exited).has_value(); }));
    // The status is read three times to show that reading it neither consumes it nor changes it.
    for (int i = 0; i < 3; ++i) {
        auto status = manager.exit_status(*exited);
        ASSERT_TRUE(status);
        EXPECT_EQ(exit_status_text(*status), "exit code: 3");
    }
    // The ended server stays in the table until it is killed.
    EXPECT_EQ(manager.ports(), std::vector<std::uint16_t>{*exited});
    EXPECT_FALSE(running.exit_status(*alive)) << "a running server has no status";
    EXPECT_FALSE(manager.exit_status(static_cast<std::uint16_t>(*exited + 1))) << "an unknown port has no status";

    manager.kill(*exited);
    EXPECT_FALSE(manager.exit_status(*exited));
    EXPECT_TRUE(manager.ports().empty());
}

// The pid of each recorded server, from the reports the fixture writes per port.
std::map<std::uint16_t, std::uint32_t> pids_by_port(const SidecarManager& manager, const TempDir& dir) {
    std::map<std::uint16_t, std::uint32_t> pids;
    // Each recorded port has its own report file, `<port>.json`, and its "pid" field is converted
    // to `std::uint32_t`.
    for (auto port : manager.ports()) pids[port] = testing::read_report(dir / (std::to_string(port) + ".json"))["pid"];
    return pids;
}

TEST(SidecarKillAll, every_server_is_stopped_one_after_another_in_the_table_order) {
    TempDir dir;
    auto options = free_range(3);
    std::vector<std::uint32_t> stopped;
    bool overlapping = false;
    bool stopping = false;
    // `stopping` is true only during a call, so `overlapping` becomes true if one stop begins
    // while another is still running.
    options.stop_tree = [&](const platform::ChildProcess& child) {
        overlapping |= stopping;
        stopping = true;
        stopped.push_back(child.id());
        platform::stop_process_tree(child);
        stopping = false;
    };
    SidecarManager manager(fixture_spec({"--report-dir", dir.path().string(), "--never-listen"}), options);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(manager.spawn(std::nullopt));
    // The table order is taken before `kill_all` empties the table; `stopped[i]` must match the
    // pid recorded for `order[i]`.
    const auto order = manager.ports();
    auto pids = pids_by_port(manager, dir);

    manager.kill_all();

    EXPECT_TRUE(manager.ports().empty());
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_FALSE(overlapping);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(stopped[i], pids[order[i]]);
        EXPECT_FALSE(testing::process_alive(stopped[i]));
    }
    // A second `kill_all` on the now empty table must not call `stop_tree` again.
    manager.kill_all();
    EXPECT_EQ(stopped.size(), 3u) << "an empty table stops nothing";
}

TEST(SidecarKillAll, dropping_the_registry_stops_every_server) {
    TempDir dir;
    std::map<std::uint16_t, std::uint32_t> pids;
    {
        // The manager is destroyed at the end of this block; the pids are copied out first so they
        // can be checked after it is gone.
        SidecarManager manager(fixture_spec({"--report-dir", dir.path().string(), "--never-listen"}), free_range(2));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(manager.spawn(std::nullopt));
        pids = pids_by_port(manager, dir);
    }
    ASSERT_EQ(pids.size(), 2u);
    for (auto [port, pid] : pids) EXPECT_FALSE(testing::process_alive(pid)) << port;
}

TEST(SidecarTable, each_registry_hashes_ports_with_its_own_random_keys) {
    // Two instances should agree on fewer than 5 of these 100 ports if each draws its own keys.
    SeededPortHash a, b;
    int same = 0;
    for (std::uint16_t port = 8100; port < 8200; ++port) same += a(port) == b(port);
    EXPECT_LT(same, 5);
}

}  // namespace
}  // namespace tarnwick
