#include "main/dispatcher.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/try.hpp"
#include "main/commands.hpp"
#include "main/json_args.hpp"
#include "shell/app.hpp"

namespace tarnwick {
namespace {

using base::Json;
using shell::InvokeMessage;
// A success as compact JSON text, or the error text the page receives as a JSON string.
using Answer = std::expected<std::string, std::string>;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

[[nodiscard]] std::expected<std::uint16_t, std::string> read_port(const InvokeMessage& message) {
    const std::string key = "port";
    auto value = shell::command_arg_value(message, key);
    auto port = value ? json_to_u16(*value) : std::unexpected(std::move(value.error()));
    if (!port) return std::unexpected(shell::invalid_args_text(message.command, key, port.error()));
    return port;
}

// Absent key, a payload that is not an object, and null all mean no character.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_character(const InvokeMessage& message) {
    const std::string key = "character";
    auto value = shell::command_arg_value(message, key);
    if (!value && std::holds_alternative<Json>(message.payload)) return std::nullopt;
    auto character = value ? json_to_optional_text(*value) : std::unexpected(std::move(value.error()));
    if (!character) return std::unexpected(shell::invalid_args_text(message.command, key, character.error()));
    return character;
}

AppState* find_state(const InvokeMessage& message) {
    shell::AppHandle* app = message.webview.app;
    return app ? app->try_state<AppState>() : nullptr;
}

std::string state_missing_text(const InvokeMessage& message) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        message.command);
}

// The body's success as JSON text, or its error text.
template <class T, class Encode>
[[nodiscard]] Answer encode(std::expected<T, std::string> outcome, Encode&& to_json) {
    if constexpr (std::is_void_v<T>) {
        TARNWICK_TRY(std::move(outcome));
        return to_json();
    } else {
        return to_json(TARNWICK_TRY(std::move(outcome)));
    }
}

[[nodiscard]] Answer run_command(const InvokeMessage& message, const std::string& name) {
    // Arguments are read in order and the first failure ends the call; the state comes last.
    std::optional<std::string> character;
    std::uint16_t port = 0;
    if (name == "kill_server") {
        port = TARNWICK_TRY(read_port(message));
    }
    AppState* state = find_state(message);
    if (!state) return std::unexpected(state_missing_text(message));

    if (name == "list_servers") {
        return encode(list_servers(*state),
                      [](const std::vector<std::uint16_t>& ports) { return json_text(Json(ports)); });
    }
    if (name == "get_binary_path") {
        return encode(get_binary_path(*state), [](const std::string& path) { return json_text(Json(path)); });
    }
    return encode(kill_server(port, *state), [] { return std::string("null"); });
}

shell::InvokeResponse to_response(Answer answer) {
    if (answer) return std::move(*answer);
    return std::unexpected(Json(std::move(answer.error())));
}

// Starts the server on the loop thread, so ports go in the order of the requests, and waits for it
// off the loop: the window stays drawn and a close request is seen, while later page requests wait
// for this answer as they would behind a command that ran on the loop.
void spawn_server_off_loop(shell::CommandRequest request) {
    const InvokeMessage& message = request.message;
    auto character = read_character(message);
    if (!character) return request.responder.reject(std::move(character.error()));
    AppState* state = find_state(message);
    if (!state) return request.responder.reject(state_missing_text(message));
    auto port = start_server(std::move(*character), *state);
    if (!port) return request.responder.reject(std::move(port.error()));
    shell::AppHandle& app = *message.webview.app;
    app.finish_off_loop(std::move(request.responder), [state, port = *port, quit = app.quit_token()] {
        return to_response(
            encode(await_server(port, *state, quit), [](const ServerInfo& info) { return info.to_json(); }));
    });
}

bool is_own_command(const std::string& name) {
    return name == "spawn_server" || name == "list_servers" || name == "get_binary_path" || name == "kill_server";
}

}  // namespace

bool invoke_handler(shell::CommandRequest request) {
    const std::string& name = request.message.command;
    if (!is_own_command(name)) return false;
    if (name == "spawn_server") {
        spawn_server_off_loop(std::move(request));
        return true;
    }
    Answer answer = run_command(request.message, name);
    if (answer) {
        request.responder.respond(std::move(*answer));
    } else {
        request.responder.reject(std::move(answer.error()));
    }
    return true;
}

}  // namespace tarnwick
