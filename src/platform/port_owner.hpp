#pragma once
// Who holds a loopback port: the sockets bound there, as the system's socket table shows them, and
// whether they belong to a child's process tree.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace tarnwick::platform {

// One socket that holds a port, told by what the system knows of it: its inode on Linux, the owning
// process id on Windows.
struct PortHolder {
    std::uint64_t id = 0;
    bool operator==(const PortHolder&) const = default;
};

// The sockets that would take a TCP connection to the loopback address ("127.0.0.1" or "::1") at the
// port: those listening on the address or on a wildcard that covers it (an IPv6 wildcard may take IPv4
// too), and on Linux also those bound there without listening (Windows does not list them). Empty when
// the machine has no such address.
[[nodiscard]] std::expected<std::vector<PortHolder>, std::string> tcp_port_holders(std::string_view loopback,
                                                                                   std::uint16_t port);

// Whether every holder belongs to the child or to a process it started, directly or further down
// (Linux: also a process of the group the child leads). The child must not be reaped yet. A holder
// whose owner the system does not name (Windows: process id 0, as under Wine) cannot be judged and is
// passed over; Windows itself names the owner of every socket.
[[nodiscard]] std::expected<bool, std::string> held_by_tree(const std::vector<PortHolder>& holders,
                                                            const ChildProcess& root);

}  // namespace tarnwick::platform
