#include <fmt/format.h>

#include "platform/net.hpp"
#include "platform/stdio.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {

bool port_in_use(std::uint16_t port) {
    return platform::tcp_connect_timeout("127.0.0.1", port, std::chrono::seconds(1)).has_value();
}

std::optional<std::uint16_t> take_free_port(std::uint16_t& next_port, std::uint16_t limit) {
    while (next_port < limit) {
        const std::uint16_t port = next_port++;
        // Free: nothing answers there and the address can be bound; the test listener closes at once.
        if (!port_in_use(port) && platform::tcp_listen("127.0.0.1", port)) return port;
        platform::print_stderr(fmt::format("Port {} is in use by another process \u2014 skipping", port));
    }
    return std::nullopt;
}

}  // namespace tarnwick
