/*
 * Exercises wait_for_server, which probes a spawned server's port until it answers, and the texts
 * it fails with: another program on the port, the server exiting first, the deadline passing, or a
 * stop request. Each test spawns a fixture server with behaviour flags through a ServerRegistry,
 * the locked holder of a SidecarManager. It then checks the result and what the registry records
 * afterwards through serves, ports and exit_status. Two tests time how long other threads wait for
 * the registry lock while waits sleep or probe, and the last test checks exit_status_text on its
 * own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/net.hpp"
#include "sidecar/exit_status_text.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/readiness.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::fixture_spec;
using testing::free_range;
using testing::TempDir;

// A one-second deadline with a 50 ms pause between probes; the timeout texts below show this
// deadline as 1s.
constexpr ReadinessLimits kShort{1000ms, 50ms};

std::uint16_t start(ServerRegistry& state) {
    // The guard from lock() is a temporary that ends with this statement, so the lock is released
    // before the caller starts waiting.
    auto port = state.lock()->spawn(std::nullopt);
    EXPECT_TRUE(port) << port.error();
    // On a failed spawn the EXPECT has already recorded the failure, and port 0 lets the test run
    // on to its own checks.
    return port.value_or(0);
}

TEST(WaitForServer, succeeds_once_a_late_server_listens) {
    ServerRegistry state(SidecarManager(fixture_spec({"--listen-after", "0.5"}), free_range(1)));
    const auto port = start(state);
    // The fixture listens only after half a second, so right after the spawn the port is free, and
    // the wait must keep probing past that.
    EXPECT_FALSE(port_in_use(port));
    auto ready = wait_for_server(port, state, ReadinessLimits{10s, 200ms});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_TRUE(port_in_use(port));
}

std::string taken_text(std::uint16_t port, const std::string& address) {
    return "Another program took port " + std::to_string(port) + " on " + address +
           " before tarnwick-server answered on it";
}

// What answers on the port decides nothing by itself: the listener must be the server's own.
TEST(WaitForServer, a_listener_of_another_program_is_refused_and_the_server_is_not_trusted) {
    ServerRegistry state(SidecarManager(fixture_spec({"--never-listen"}), free_range(1)));
    const auto port = start(state);
    // Declared outside the thread, so the stranger's listener stays open after the thread ends,
    // until the test finishes.
    std::optional<platform::TcpSocket> stranger;
    std::thread later([&] {
        // The delay lets the wait begin probing a port nobody listens on before the stranger
        // appears; the 20 s deadline leaves ample room.
        std::this_thread::sleep_for(2s);
        auto listener = platform::tcp_listen("127.0.0.1", port);
        EXPECT_TRUE(listener) << listener.error();
        if (listener) stranger = std::move(*listener);
    });
    auto ready = wait_for_server(port, state, ReadinessLimits{20s, 200ms});
    later.join();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), taken_text(port, "127.0.0.1"));
    auto registry = state.lock();
    // The refusal leaves serves false but neither stops nor forgets the process, as the ports
    // check shows.
    EXPECT_FALSE(registry->serves(port));
    EXPECT_EQ(registry->ports(), std::vector<std::uint16_t>{port}) << "the server stays recorded";
}

TEST(WaitForServer, a_program_on_ipv6_loopback_before_the_server_answers_is_refused) {
    REQUIRE_IPV6_LOOPBACK();
    ServerRegistry state(SidecarManager(fixture_spec({"--listen-after", "1"}), free_range(1)));
    const auto port = start(state);
    // Taken on ::1 before the fixture starts listening after one second, so the first listener the
    // wait meets on this port is not the server's.
    auto stranger = platform::tcp_take_port("::1", port, platform::PortUse::test);
    ASSERT_TRUE(stranger) << stranger.error().text;
    auto ready = wait_for_server(port, state, ReadinessLimits{10s, 200ms});
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), taken_text(port, "::1"));
    EXPECT_FALSE(state.lock()->serves(port));
}

// The server's own listener, in the server or in a process it started, makes it trusted; from then on
// no other program can take its port on ::1, whether the server serves there itself or not.
TEST(WaitForServer, a_server_listening_itself_is_trusted_and_nobody_else_gets_its_port_on_ipv6_loopback) {
    const bool ipv6 = testing::have_ipv6_loopback();
    struct Case {
        const char* name;
        std::vector<std::string> behaviour;
    } cases[] = {
        {"in the server", {}},
        {"in a process it started", {"--serve-in-child"}},
        {"on both families at once", {"--dual-stack"}},
    };
    for (const auto& c : cases) {
        // The dual-stack case needs IPv6 loopback; without it the other cases still check that
        // serves reports the server.
        if (!ipv6 && c.behaviour == std::vector<std::string>{"--dual-stack"}) continue;
        SCOPED_TRACE(c.name);
        ServerRegistry state(SidecarManager(fixture_spec(c.behaviour), free_range(1)));
        const auto port = start(state);
        auto ready = wait_for_server(port, state, ReadinessLimits{10s, 100ms});
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_TRUE(state.lock()->serves(port));
        if (!ipv6) continue;
        // Neither on ::1 nor on the IPv6 wildcard, which would take connections to ::1 too.
        for (const char* address : {"::1", "::"}) {
            // Each address is tried both ways PortUse offers, and every attempt must fail with the
            // taken kind.
            for (auto use : {platform::PortUse::test, platform::PortUse::hold}) {
                auto stranger = platform::tcp_take_port(address, port, use);
                ASSERT_FALSE(stranger) << "another program took [" << address << "]:" << port;
                EXPECT_EQ(stranger.error().kind, platform::PortFailure::taken);
            }
        }
        // After the kill, holding the port on ::1 must succeed again within what wait_until
        // allows, showing the block lasts only as long as the server does.
        state.lock()->kill(port);
        ASSERT_TRUE(testing::wait_until(
            [&] { return platform::tcp_take_port("::1", port, platform::PortUse::hold).has_value(); }))
            << "the port stayed held on ::1 after its server stopped";
    }
}

TEST(WaitForServer, a_server_that_exits_first_gives_the_exited_error_with_its_status_and_program) {
    TempDir dir;
    // A program path with a byte that is not valid Unicode is shown with U+FFFD in its place.
    fs::create_symlink(testing::python3(), dir / "py\xff");
    struct Case {
        fs::path program;
        std::vector<std::string> behaviour;
        std::string status;
        std::string shown;
    } cases[] = {
        {testing::python3(), {"--exit", "2"}, "exit code: 2", testing::python3().string()},
        {dir / "py\xff", {"--die-by-signal", "9"}, "signal: 9 (SIGKILL)", (dir / "py\xEF\xBF\xBD").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        auto spec = fixture_spec(c.behaviour);
        // Only the program is swapped and the fixture's arguments stay, so the error text must
        // name this path.
        spec.program = c.program;
        ServerRegistry state(SidecarManager(spec, free_range(1)));
        const auto port = start(state);
        auto ready = wait_for_server(port, state, ReadinessLimits{10s, 200ms});
        ASSERT_FALSE(ready);
        EXPECT_EQ(ready.error(), "tarnwick-server on port " + std::to_string(port) + " exited during startup (" +
                                     c.status +
                                     "). This usually means the sidecar rejected an argument or failed to "
                                     "import; run " +
                                     c.shown + " directly to see the error (INSTALL.md shows how).");
        EXPECT_EQ(state.lock()->ports(), std::vector<std::uint16_t>{port}) << "the wait stops nothing";
    }
}

TEST(WaitForServer, a_silent_server_times_out_with_the_limit_in_whole_seconds) {
    ServerRegistry state(SidecarManager(fixture_spec({"--never-listen"}), free_range(1)));
    const auto port = start(state);
    const auto begin = std::chrono::steady_clock::now();
    auto ready = wait_for_server(port, state, kShort);
    // Measured on the steady clock, which wall-clock changes cannot shift, to check that the wait
    // lasted at least the whole deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, kShort.deadline);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "Server on port " + std::to_string(port) + " did not become ready within 1s");
    EXPECT_FALSE(state.lock()->serves(port)) << "a server that never answered is trusted";
}

TEST(WaitForServer, a_poisoned_lock_leaves_only_the_probes_and_the_deadline) {
    ServerRegistry state(SidecarManager(fixture_spec({"--exit", "2"}), free_range(1)));
    const auto port = start(state);
    // Waits until the exit status is recorded, so that only the poisoning below can keep the wait
    // from seeing the exit.
    ASSERT_TRUE(testing::wait_until([&] { return state.lock()->exit_status(port).has_value(); }));
    try {
        auto guard = state.lock();
        // Throwing while the guard is held poisons the registry's lock, which is_poisoned then
        // confirms.
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state.is_poisoned());
    auto ready = wait_for_server(port, state, kShort);
    ASSERT_FALSE(ready);
    // With the lock poisoned the wait cannot read the exit status, so a server that has already
    // exited yields the timeout text, not the exited text.
    EXPECT_EQ(ready.error(), "Server on port " + std::to_string(port) + " did not become ready within 1s");
}

// Two waits on one registry: the first makes one attempt and then sleeps for longer than the test; the
// second ends by itself after a few attempts and sleeps. The lock is taken again and again until the
// second one ends, by when the first one sleeps too: a wait that held the lock through its sleep would
// keep every other holder out for a whole sleep.
TEST(WaitForServer, the_lock_is_free_while_waits_sleep_and_a_stop_request_ends_the_sleep) {
    ServerRegistry state(SidecarManager(fixture_spec({"--never-listen"}), free_range(2)));
    const auto sleeper_port = start(state);
    const auto pacer_port = start(state);
    std::stop_source quit;
    // The promise holds back the pacer until the sleeper's task has started.
    std::promise<void> entered;
    auto sleeper = std::async(std::launch::async, [&] {
        entered.set_value();
        // A 120 s pause means the sleeper stays asleep for the rest of the test after its one
        // attempt; only the stop token can end it.
        return wait_for_server(sleeper_port, state, ReadinessLimits{120s, 120s}, quit.get_token());
    });
    entered.get_future().wait();
    auto pacer = std::async(std::launch::async, [&] {
        return wait_for_server(pacer_port, state, ReadinessLimits{3s, 1s});
    });
    auto longest = std::chrono::steady_clock::duration::zero();
    // Every 50 ms while the pacer runs, a separate thread takes the lock and times it. The
    // separate thread lets a lock that is held too long be caught after 5 s instead of hanging the
    // test.
    while (pacer.wait_for(50ms) == std::future_status::timeout) {
        auto taken = std::async(std::launch::async, [&] {
            const auto begin = std::chrono::steady_clock::now();
            // Two live ports show that neither wait removed its server.
            EXPECT_EQ(state.lock()->ports().size(), 2u);
            return std::chrono::steady_clock::now() - begin;
        });
        if (taken.wait_for(5s) != std::future_status::ready) {
            quit.request_stop();  // so that a sleep that holds the lock ends, and the test with it
            FAIL() << "a wait holds the lock through its sleep";
        }
        longest = std::max(longest, taken.get());
    }
    // The pacer's 3 s deadline appears as 3s in its timeout text.
    EXPECT_EQ(pacer.get(),
              std::unexpected("Server on port " + std::to_string(pacer_port) + " did not become ready within 3s"));
    EXPECT_LT(longest, 500ms) << "a wait holds the lock through its sleep";
    quit.request_stop();
    ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready) << "the stop request did not end the sleep";
    // A stop request gives the quitting text, not a timeout.
    EXPECT_EQ(sleeper.get(), std::unexpected(quitting_wait_text(sleeper_port)));
}

TEST(WaitForServer, the_lock_is_free_while_a_probe_waits_for_its_connection) {
    // Every probe of this server waits out its whole 1 s connect time-out.
    ServerRegistry state(SidecarManager(fixture_spec({"--stall-connects"}), free_range(1)));
    const auto port = start(state);
    auto waiting = std::async(std::launch::async, [&] {
        return wait_for_server(port, state, ReadinessLimits{3s, 50ms});
    });
    auto longest = std::chrono::steady_clock::duration::zero();
    // Each pass times one lock acquisition from this thread while the wait probes, and the slowest
    // one is kept in longest.
    while (waiting.wait_for(100ms) == std::future_status::timeout) {
        const auto begin = std::chrono::steady_clock::now();
        (void)state.lock()->ports();
        longest = std::max(longest, std::chrono::steady_clock::now() - begin);
    }
    auto ready = waiting.get();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "Server on port " + std::to_string(port) + " did not become ready within 3s");
    // A wait that held the lock through its probe would keep the lock for up to a second at a time.
    EXPECT_LT(longest, 500ms);
}

TEST(WaitForServer, a_server_killed_meanwhile_does_not_end_the_wait) {
    ServerRegistry state(SidecarManager(fixture_spec({"--never-listen"}), free_range(1)));
    const auto port = start(state);
    // After the kill nothing will listen, and the wait runs on to its deadline and reports the
    // timeout rather than ending early.
    state.lock()->kill(port);
    auto ready = wait_for_server(port, state, kShort);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "Server on port " + std::to_string(port) + " did not become ready within 1s");
}

// Codes up to 0x7fffffff print in decimal and larger ones in lower-case hex, so 3221225477 shows
// as 0xc0000005. Signals print their number and name, with a core-dump suffix when flagged.
TEST(ExitStatusText, codes_and_signals_read_as_users_see_them) {
    using platform::ExitStatus;
    struct Case {
        ExitStatus status;
        std::string text;
    } cases[] = {
        {ExitStatus::exited(0), "exit code: 0"},
        {ExitStatus::exited(1), "exit code: 1"},
        {ExitStatus::exited(0x7fffffff), "exit code: 2147483647"},
        {ExitStatus::exited(0x80000000), "exit code: 0x80000000"},
        {ExitStatus::exited(3221225477u), "exit code: 0xc0000005"},
        {ExitStatus::signaled(9), "signal: 9 (SIGKILL)"},
        {ExitStatus::signaled(11, true), "signal: 11 (SIGSEGV) (core dumped)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

}  // namespace
}  // namespace tarnwick
