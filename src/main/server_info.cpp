#include "main/server_info.hpp"

#include <fmt/format.h>

#include "shell/json.hpp"

namespace tarnwick {

ServerInfo ServerInfo::for_port(std::uint16_t port) { return {port, fmt::format("http://localhost:{}", port)}; }

std::string ServerInfo::to_json() const {
    shell::Json object = shell::Json::object();
    object["port"] = port;
    object["url"] = url;
    return object.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

}  // namespace tarnwick
