#pragma once
// The search for a free loopback port.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarnwick {

// The two addresses a server's `localhost` address can reach; a port is free only when it is free on both.
inline constexpr const char* kLoopbackV4 = "127.0.0.1";
inline constexpr const char* kLoopbackV6 = "::1";

// True when a TCP connection to 127.0.0.1:port succeeds within 1 s.
bool port_in_use(std::uint16_t port);

// The first free port from next_port below limit, or nothing when none is free. Every port tested is
// consumed (next_port moves past it); each taken one is reported with a skip line on standard error.
// When no socket can be opened to test a port (out of descriptors, buffers or memory), the search stops
// with an error naming the cause and that port is not consumed.
[[nodiscard]] std::expected<std::optional<std::uint16_t>, std::string> take_free_port(std::uint16_t& next_port,
                                                                                     std::uint16_t limit);

}  // namespace tarnwick
