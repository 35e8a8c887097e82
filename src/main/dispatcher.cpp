#include "main/dispatcher.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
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

// Answers the request with the body's success or its error text.
void answer(shell::CommandRequest& request, Answer answer) {
    if (answer) {
        request.responder.respond(std::move(*answer));
    } else {
        request.responder.reject(std::move(answer.error()));
    }
}

shell::InvokeResponse to_response(Answer answer) {
    if (answer) return std::move(*answer);
    return std::unexpected(Json(std::move(answer.error())));
}

// A command's arguments as its reader found them; each reader fills only its own.
struct CommandArgs {
    std::uint16_t port = 0;
    std::optional<std::string> character;
};
using ArgsReader = std::expected<CommandArgs, std::string> (*)(const InvokeMessage&);
// Runs the command on the state and answers the request exactly once.
using CommandBody = void (*)(CommandArgs, AppState&, shell::CommandRequest);

struct OwnCommand {
    std::string_view name;
    ArgsReader read_args;
    CommandBody body;
};

[[nodiscard]] std::expected<CommandArgs, std::string> no_args(const InvokeMessage&) { return CommandArgs{}; }

[[nodiscard]] std::expected<CommandArgs, std::string> port_arg(const InvokeMessage& message) {
    return CommandArgs{.port = TARNWICK_TRY(read_port(message)), .character = std::nullopt};
}

[[nodiscard]] std::expected<CommandArgs, std::string> character_arg(const InvokeMessage& message) {
    return CommandArgs{.port = 0, .character = TARNWICK_TRY(read_character(message))};
}

// Starts the server on the loop thread, so ports go in the order of the requests, and waits for it
// off the loop: the window stays drawn and a close request is seen, while later page requests wait
// for this answer as they would behind a command that ran on the loop.
void spawn_server_off_loop(CommandArgs args, AppState& state, shell::CommandRequest request) {
    auto port = start_server(std::move(args.character), state);
    if (!port) return request.responder.reject(std::move(port.error()));
    shell::AppHandle& app = *request.message.webview.app;
    app.finish_off_loop(std::move(request.responder), [state = &state, port = *port, quit = app.quit_token()] {
        return to_response(
            encode(await_server(port, *state, quit), [](const ServerInfo& info) { return info.to_json(); }));
    });
}

void run_list_servers(CommandArgs, AppState& state, shell::CommandRequest request) {
    answer(request, encode(list_servers(state),
                           [](const std::vector<std::uint16_t>& ports) { return json_text(Json(ports)); }));
}

void run_get_binary_path(CommandArgs, AppState& state, shell::CommandRequest request) {
    answer(request, encode(get_binary_path(state), [](const std::string& path) { return json_text(Json(path)); }));
}

void run_kill_server(CommandArgs args, AppState& state, shell::CommandRequest request) {
    answer(request, encode(kill_server(args.port, state), [] { return std::string("null"); }));
}

// The program's page commands: a name in no row is not the program's.
constexpr OwnCommand kOwnCommands[] = {
    {"spawn_server", character_arg, spawn_server_off_loop},
    {"list_servers", no_args, run_list_servers},
    {"get_binary_path", no_args, run_get_binary_path},
    {"kill_server", port_arg, run_kill_server},
};

}  // namespace

bool invoke_handler(shell::CommandRequest request) {
    const std::string_view name = request.message.command;
    const auto* row = std::ranges::find(kOwnCommands, name, &OwnCommand::name);
    if (row == std::ranges::end(kOwnCommands)) return false;
    // Arguments are read first and the first failure ends the call; the state comes last.
    auto args = row->read_args(request.message);
    if (!args) {
        request.responder.reject(std::move(args.error()));
    } else if (AppState* state = find_state(request.message); !state) {
        request.responder.reject(state_missing_text(request.message));
    } else {
        row->body(std::move(*args), *state, std::move(request));
    }
    return true;
}

}  // namespace tarnwick
