#pragma once
// The answer to a successful `spawn_server`.
#include <cstdint>
#include <string>

namespace tarnwick {

struct ServerInfo {
    std::uint16_t port = 0;
    std::string url;  // "http://localhost:<port>"

    static ServerInfo for_port(std::uint16_t port);
    // Compact JSON with "port" first: {"port":8101,"url":"http://localhost:8101"}.
    std::string to_json() const;
};

}  // namespace tarnwick
