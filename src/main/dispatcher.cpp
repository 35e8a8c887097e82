#include "main/dispatcher.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "main/commands.hpp"
#include "main/json_args.hpp"
#include "shell/app.hpp"

namespace tarnwick {
namespace {

using shell::InvokeMessage;
using shell::Json;
// A success as compact JSON text, or the error text the page receives as a JSON string.
using Answer = std::expected<std::string, std::string>;

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::expected<std::uint16_t, std::string> read_port(const InvokeMessage& message) {
    const std::string key = "port";
    return shell::command_arg_value(message, key)
        .and_then([](const Json& value) { return json_to_u16(value); })
        .transform_error([&](const std::string& reason) { return shell::invalid_args_text(message.command, key, reason); });
}

// Absent key, a payload that is not an object, and null all mean no character.
std::expected<std::optional<std::string>, std::string> read_character(const InvokeMessage& message) {
    const std::string key = "character";
    auto invalid = [&](const std::string& reason) { return shell::invalid_args_text(message.command, key, reason); };
    auto value = shell::command_arg_value(message, key);
    if (!value) {
        if (std::holds_alternative<Json>(message.payload)) return std::nullopt;
        return std::unexpected(invalid(value.error()));
    }
    return json_to_optional_text(*value).transform_error(invalid);
}

std::expected<AppState*, std::string> read_state(const InvokeMessage& message) {
    shell::AppHandle* app = message.webview.app;
    if (AppState* state = app ? app->try_state<AppState>() : nullptr) return state;
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        message.command));
}

Answer run_spawn_server(const InvokeMessage& message) {
    auto character = read_character(message);
    if (!character) return std::unexpected(std::move(character.error()));
    return read_state(message).and_then([&](AppState* state) {
        return spawn_server(std::move(*character), *state).transform([](const ServerInfo& info) { return info.to_json(); });
    });
}

Answer run_list_servers(const InvokeMessage& message) {
    return read_state(message).and_then([](AppState* state) {
        return list_servers(*state).transform([](const std::vector<std::uint16_t>& ports) { return json_text(Json(ports)); });
    });
}

Answer run_get_binary_path(const InvokeMessage& message) {
    return read_state(message).and_then([](AppState* state) {
        return get_binary_path(*state).transform([](const std::string& path) { return json_text(Json(path)); });
    });
}

Answer run_kill_server(const InvokeMessage& message) {
    auto port = read_port(message);
    if (!port) return std::unexpected(std::move(port.error()));
    return read_state(message).and_then([&](AppState* state) {
        return kill_server(*port, *state).transform([] { return std::string("null"); });
    });
}

}  // namespace

bool invoke_handler(shell::CommandRequest request) {
    const std::string& name = request.message.command;
    Answer answer;
    if (name == "spawn_server") {
        answer = run_spawn_server(request.message);
    } else if (name == "list_servers") {
        answer = run_list_servers(request.message);
    } else if (name == "get_binary_path") {
        answer = run_get_binary_path(request.message);
    } else if (name == "kill_server") {
        answer = run_kill_server(request.message);
    } else {
        return false;
    }
    if (answer) {
        request.responder.respond(std::move(*answer));
    } else {
        request.responder.reject(std::move(answer.error()));
    }
    return true;
}

}  // namespace tarnwick
