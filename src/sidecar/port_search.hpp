#pragma once
// The search for a free loopback port.
#include <cstdint>
#include <optional>

namespace tarnwick {

// True when a TCP connection to 127.0.0.1:port succeeds within 1 s.
bool port_in_use(std::uint16_t port);

// The first free port from next_port below limit. Every port tried is consumed (next_port moves past
// it); each taken one is reported with a skip line on standard error. Nothing when none is free.
std::optional<std::uint16_t> take_free_port(std::uint16_t& next_port, std::uint16_t limit);

}  // namespace tarnwick
