#pragma once
// The bodies of the page's four commands. Each takes the state's lock first and fails with the
// poisoned-lock text when the lock is poisoned.
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "main/server_info.hpp"
#include "main/app_state.hpp"

namespace tarnwick {

// Starts a server (with "-c <character>" when one is given) and waits until it answers, or until a
// stop is requested on `quit`. A server whose wait fails stays recorded.
[[nodiscard]] std::expected<ServerInfo, std::string> spawn_server(std::optional<std::string> character, AppState& state,
                                                                  std::stop_token quit = {});

// The two halves of spawn_server: the start, under the lock, and the wait until the server answers,
// which takes the lock only for its exit checks (so it may run on another thread).
[[nodiscard]] std::expected<std::uint16_t, std::string> start_server(std::optional<std::string> character,
                                                                     AppState& state);
[[nodiscard]] std::expected<ServerInfo, std::string> await_server(std::uint16_t port, AppState& state,
                                                                  std::stop_token quit = {});

// The recorded ports, in the table's order.
[[nodiscard]] std::expected<std::vector<std::uint16_t>, std::string> list_servers(AppState& state);

// The server program's path as text, parts that are not valid Unicode replaced by U+FFFD.
[[nodiscard]] std::expected<std::string, std::string> get_binary_path(AppState& state);

// Stops the server recorded on the port, if any; succeeds whatever the stop's outcome.
[[nodiscard]] std::expected<void, std::string> kill_server(std::uint16_t port, AppState& state);

}  // namespace tarnwick
