// The port search and the trust in a ready server on Windows: both loopback addresses, the owner of a
// listener as the system's socket table tells it, and the port held on ::1.
#include <gtest/gtest.h>

#include <thread>

#include "platform/net.hpp"
#include "platform/port_owner.hpp"
#include "main/app_state.hpp"
#include "sidecar/readiness.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using platform::PortUse;

const std::filesystem::path kChild = TARNWICK_WIN32_CHILD;

// The child program as the server, in one of its modes, on a narrow range of free ports.
SidecarManager child_servers(const std::string& mode, int count) {
    SidecarOptions options = testing::free_range(count);
    // The system tool cannot stop a tree under Wine; termination follows soon.
    options.kill_grace = 100ms;
    return SidecarManager(SidecarSpec{kChild, {mode}}, options);
}

// Whether the system's socket table names the process that owns a socket: Wine 8 gives 0 for every one.
bool table_names_owners() {
    auto listener = platform::tcp_listen("127.0.0.1", 0);
    if (!listener) return false;
    auto holders = platform::tcp_port_holders("127.0.0.1", listener->local_port());
    return holders && !holders->empty() && holders->front().id != 0;
}

std::string skip_line(int port) {
    return "Port " + std::to_string(port) + " is in use by another process \u2014 skipping\n";
}

TEST(Win32Ports, a_port_taken_on_either_loopback_address_is_skipped) {
    REQUIRE_IPV6_LOOPBACK();
    SidecarManager manager = child_servers("idle", 5);
    const int base = manager.next_port();
    auto port_at = [&](int i) { return static_cast<std::uint16_t>(base + i); };
    auto v4 = platform::tcp_listen("127.0.0.1", port_at(0));
    auto v6 = platform::tcp_take_port("::1", port_at(1), PortUse::test);
    auto v6_bound = platform::tcp_take_port("::1", port_at(2), PortUse::hold);
    // Windows lets a bind to ::1 pass over a wildcard listener, which would still take its connections.
    auto v6_wildcard = platform::tcp_take_port("::", port_at(3), PortUse::test);
    ASSERT_TRUE(v4 && v6 && v6_bound && v6_wildcard);

    ::testing::internal::CaptureStderr();
    auto port = manager.spawn(std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(*port, port_at(4));
    EXPECT_EQ(err, skip_line(base) + skip_line(base + 1) + skip_line(base + 2) + skip_line(base + 3));
}

// What the launcher holds on ::1 for a ready server: no other socket can bind there. (Windows also
// refuses a bind of the IPv6 wildcard over an address held for exclusive use; Wine 8 lets that one pass,
// so it is not tested here.)
TEST(Win32Ports, a_port_held_on_ipv6_loopback_can_be_taken_by_nobody_else) {
    REQUIRE_IPV6_LOOPBACK();
    const auto port = testing::free_port_run(1);
    auto held = platform::tcp_take_port("::1", port, PortUse::hold);
    ASSERT_TRUE(held) << held.error().text;
    for (auto use : {PortUse::test, PortUse::hold}) {
        auto other = platform::tcp_take_port("::1", port, use);
        ASSERT_FALSE(other) << "another socket took [::1]:" << port;
        EXPECT_EQ(other.error().kind, platform::PortFailure::taken);
    }
    held->close();
    EXPECT_TRUE(platform::tcp_take_port("::1", port, PortUse::test)) << "closing gives the port back";
}

TEST(Win32Ports, a_server_listening_itself_is_trusted_and_nobody_else_gets_its_port_on_ipv6_loopback) {
    if (!table_names_owners())
        GTEST_SKIP() << "this system's socket table names no owning processes (Wine 8 reports 0 for every socket)";
    const bool ipv6 = testing::have_ipv6_loopback();
    for (const char* mode : {"serve", "serve-via-child"}) {
        SCOPED_TRACE(mode);
        AppState state(child_servers(mode, 1));
        auto port = state.manager.lock()->spawn(std::nullopt);
        ASSERT_TRUE(port) << port.error();
        auto ready = wait_for_server(*port, state.manager, ReadinessLimits{20s, 100ms});
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_TRUE(state.manager.lock()->serves(*port));
        if (ipv6) {
            for (auto use : {PortUse::test, PortUse::hold}) {
                auto stranger = platform::tcp_take_port("::1", *port, use);
                EXPECT_FALSE(stranger) << "another program took [::1]:" << *port;
            }
        }
        state.manager.lock()->kill(*port);
    }
}

TEST(Win32Ports, a_listener_of_another_program_is_refused_and_the_server_is_not_trusted) {
    if (!table_names_owners())
        GTEST_SKIP() << "this system's socket table names no owning processes (Wine 8 reports 0 for every socket)";
    AppState state(child_servers("idle", 1));
    auto port = state.manager.lock()->spawn(std::nullopt);
    ASSERT_TRUE(port) << port.error();
    std::optional<platform::TcpSocket> stranger;
    std::thread later([&] {
        std::this_thread::sleep_for(2s);
        auto listener = platform::tcp_listen("127.0.0.1", *port);
        EXPECT_TRUE(listener) << listener.error();
        if (listener) stranger = std::move(*listener);
    });
    auto ready = wait_for_server(*port, state.manager, ReadinessLimits{20s, 200ms});
    later.join();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), "Another program took port " + std::to_string(*port) +
                                 " on 127.0.0.1 before tarnwick-server answered on it");
    auto registry = state.manager.lock();
    EXPECT_FALSE(registry->serves(*port));
    EXPECT_EQ(registry->ports(), std::vector<std::uint16_t>{*port});
}

}  // namespace
}  // namespace tarnwick
