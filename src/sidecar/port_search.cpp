#include "sidecar/port_search.hpp"

#include <fmt/format.h>

#include "platform/net.hpp"
#include "platform/port_owner.hpp"
#include "platform/stdio.hpp"

namespace tarnwick {
namespace {

enum class PortState { free, taken };

std::string no_socket_text(std::uint16_t port, const std::string& cause) {
    return fmt::format("Cannot open a socket to test port {}: {}", port, cause);
}

// Whether the port is free on both loopback addresses: nothing answers on 127.0.0.1, both addresses
// can be bound, and nothing listens on ::1 (Windows lets a bind to ::1 pass over a wildcard listener).
// The test listeners close at once. An error when no socket can be opened to tell.
std::expected<PortState, std::string> test_port(std::uint16_t port) {
    if (port_in_use(port)) return PortState::taken;
    for (const char* address : {kLoopbackV4, kLoopbackV6}) {
        auto listener = platform::tcp_take_port(address, port, platform::PortUse::test);
        if (listener) continue;
        switch (listener.error().kind) {
            case platform::PortFailure::no_socket:
                return std::unexpected(no_socket_text(port, listener.error().text));
            case platform::PortFailure::no_family:
                // A machine without IPv6 loopback: nothing can serve ::1 there either.
                if (address == kLoopbackV6) continue;
                return PortState::taken;
            case platform::PortFailure::taken:
                return PortState::taken;
        }
    }
    auto holders = platform::tcp_port_holders(kLoopbackV6, port);
    if (!holders) return std::unexpected(fmt::format("Cannot read the socket table to test port {}: {}", port, holders.error()));
    return holders->empty() ? PortState::free : PortState::taken;
}

}  // namespace

bool port_in_use(std::uint16_t port) {
    return platform::tcp_connect_timeout(kLoopbackV4, port, std::chrono::seconds(1)).has_value();
}

std::expected<std::optional<std::uint16_t>, std::string> take_free_port(std::uint16_t& next_port,
                                                                       std::uint16_t limit) {
    while (next_port < limit) {
        const std::uint16_t port = next_port++;
        auto state = test_port(port);
        if (!state) {
            // Not the port's fault: it stays for the next search.
            next_port = port;
            return std::unexpected(std::move(state.error()));
        }
        if (*state == PortState::free) return port;
        platform::print_stderr(fmt::format("Port {} is in use by another process \u2014 skipping", port));
    }
    return std::nullopt;
}

}  // namespace tarnwick
