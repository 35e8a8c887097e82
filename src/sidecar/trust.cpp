#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/port_owner.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {
namespace {

std::string taken_text(std::uint16_t port, const char* address) {
    return fmt::format("Another program took port {} on {} before tarnwick-server answered on it", port, address);
}

// Whether sockets hold the port on the address and every one of them is the server's own.
std::expected<bool, std::string> held_by_server(const char* address, std::uint16_t port,
                                                const platform::ChildProcess& server) {
    auto holders = platform::tcp_port_holders(address, port);
    if (!holders) return std::unexpected(fmt::format("Cannot tell which program listens on port {}: {}", port, holders.error()));
    if (holders->empty()) return false;
    auto ours = platform::held_by_tree(*holders, server);
    if (!ours) return std::unexpected(fmt::format("Cannot tell which program listens on port {}: {}", port, ours.error()));
    return *ours;
}

}  // namespace

std::expected<void, std::string> SidecarManager::trust(std::uint16_t port) {
    auto it = children_.find(port);
    // Stopped meanwhile: whatever answers there now is not ours.
    if (it == children_.end()) return std::unexpected(taken_text(port, kLoopbackV4));
    RecordedServer& server = it->second;

    // A connection succeeding proves only that something listens: the listener must be the server's.
    const bool ours = TARNWICK_TRY(held_by_server(kLoopbackV4, port, server.process));
    if (!ours) return std::unexpected(taken_text(port, kLoopbackV4));

    // The web view tries `localhost` on ::1 first. Bound there without listening, the port refuses
    // such connections, and the web view falls back to 127.0.0.1; a server that serves ::1 itself
    // keeps it.
    // Trusted before (a second wait for the same server): the port is held already.
    if (server.ipv6_hold) return {};
    auto hold = platform::tcp_take_port(kLoopbackV6, port, platform::PortUse::hold);
    if (hold) {
        server.ipv6_hold = std::move(*hold);
    } else if (hold.error().kind == platform::PortFailure::no_socket) {
        return std::unexpected(fmt::format("Cannot open a socket to hold port {} on {}: {}", port, kLoopbackV6,
                                           hold.error().text));
    } else if (hold.error().kind == platform::PortFailure::taken) {
        const bool ours6 = TARNWICK_TRY(held_by_server(kLoopbackV6, port, server.process));
        if (!ours6) return std::unexpected(taken_text(port, kLoopbackV6));
    }
    // PortFailure::no_family: no IPv6 loopback on this machine, so nothing can answer there.
    server.trusted = true;
    return {};
}

}  // namespace tarnwick
