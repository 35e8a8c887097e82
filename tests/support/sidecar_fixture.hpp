#pragma once
// Launch descriptions and registry options for tests: the fixture server (through the Python
// interpreter; on Windows the C++ one), on a narrow range of free ports of the test's own.
#include <string>
#include <vector>

#include "platform/net.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::testing {

// The fixture server with the given behaviour options as the fixed arguments.
inline SidecarSpec fixture_spec(const std::vector<std::string>& behaviour) {
    SidecarSpec spec{fixture_program(), fixture_program_args()};
    spec.args.insert(spec.args.end(), behaviour.begin(), behaviour.end());
    return spec;
}

// Options with `count` ports that were free a moment ago; the stop stages keep the program's defaults.
inline SidecarOptions free_range(int count) {
    SidecarOptions options;
    options.first_port = free_port_run(count);
    options.port_limit = static_cast<std::uint16_t>(options.first_port + count);
    return options;
}

// Whether this machine has an IPv6 loopback address (::1).
inline bool have_ipv6_loopback() {
    auto probe = platform::tcp_take_port("::1", 0, platform::PortUse::test);
    return probe || probe.error().kind != platform::PortFailure::no_family;
}

}  // namespace tarnwick::testing

#define REQUIRE_IPV6_LOOPBACK()                        \
    if (!::tarnwick::testing::have_ipv6_loopback()) \
    GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)"

