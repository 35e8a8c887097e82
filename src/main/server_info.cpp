/*
 * Builds the answer to a ready server: its port, its localhost URL and the compact JSON the page
 * receives.
 */
#include "main/server_info.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace tarnwick {

ServerInfo ServerInfo::for_port(std::uint16_t port) { return {port, fmt::format("http://localhost:{}", port)}; }

std::string ServerInfo::to_json() const {
    base::Json object = base::Json::object();
    object["port"] = port;
    object["url"] = url;
    return object.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

}  // namespace tarnwick
