#pragma once
// One page request as the program and the plug-ins see it, and the one-shot answer back.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "shell/acl.hpp"

namespace tarnwick::shell {

class AppHandle;

// The web view a request came from: its window and web-view labels and the application.
struct WebviewRef {
    AppHandle* app = nullptr;
    std::string window_label;
    std::string webview_label;
};

// A command's arguments: a JSON value (normally an object) or raw bytes.
using Payload = std::variant<base::Json, std::vector<std::uint8_t>>;

struct InvokeMessage {
    WebviewRef webview;
    std::string command;
    Payload payload;
};

// Success carries compact JSON text; failure carries the error's JSON value (a string for our texts).
using InvokeResponse = std::expected<std::string, base::Json>;

// Answers one call exactly once. A second answer is a fatal error ("resolver consumed"); a responder
// dropped without answering rejects the call, so no promise is ever left pending.
class InvokeResponder {
public:
    using AnswerFn = std::function<void(InvokeResponse)>;
    using DropFn = std::function<void()>;
    // The rejection text of a responder dropped without an answer and without a drop function.
    static constexpr const char* kUnansweredText = "the command ended without an answer";

    explicit InvokeResponder(AnswerFn answer);
    // `on_drop` runs in place of the rejection when the responder is dropped unanswered.
    InvokeResponder(AnswerFn answer, DropFn on_drop);
    InvokeResponder(InvokeResponder&&) noexcept;
    InvokeResponder& operator=(InvokeResponder&&) noexcept;
    ~InvokeResponder();

    void respond(InvokeResponse response);
    void resolve_json(const base::Json& value) { respond(value.dump()); }
    void reject(std::string text) { respond(std::unexpected(base::Json(std::move(text)))); }

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

struct CommandRequest {
    InvokeMessage message;
    InvokeResponder responder;
    std::optional<std::vector<CommandGrant>> acl;
};

// The application's dispatcher: answers and returns true for names it handles; returns false
// without answering otherwise (the shell then rejects with "Command {} not found").
using InvokeHandler = std::function<bool(CommandRequest)>;

// Reading errors of command arguments, with the shell's texts.
// "command {} missing required key {}" / "... expected a value for key {} but the IPC call used a bytes payload".
[[nodiscard]] std::expected<base::Json, std::string> command_arg_value(const InvokeMessage& message,
                                                                       const std::string& key);
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(const std::string& command, const std::string& key, const std::string& reason);

}  // namespace tarnwick::shell
