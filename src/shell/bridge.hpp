#pragma once
// The page bridge's protocol, shared by every back-end: the isolated world's script, the messages it
// posts to the program, the replies, and the scripts that deliver channel messages.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace tarnwick::shell::bridge {

// The shell's own script world and the message handler registered only in it.
inline constexpr const char* kWorldName = "tarnwick-bridge";
inline constexpr const char* kHandlerName = "tarnwick";

// The DOM events between the page API and this bridge, in the top document: the page's requests,
// the program's answers, and channel messages.
inline constexpr std::string_view kInvokeEvent = "tarnwick:invoke";
inline constexpr std::string_view kAnswerEvent = "tarnwick:answer";
inline constexpr std::string_view kChannelEvent = "tarnwick:channel";

// The page API's script (the global `window.tarnwick`) with the event names above put in.
std::string_view page_api_script();

// Compact JSON text; text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string dump_json(const base::Json& value);

// The isolated world's script for one run, holding the run's request key: the shared protocol with
// this build's back-end transport put in.
std::string bridge_script(std::string_view request_key);

// The largest request the bridge hands on: 16 MiB of text, counted in the page's characters (UTF-16
// code units). A longer request is answered with an error and never reaches the program.
inline constexpr std::size_t kRequestLimit = std::size_t{16} * 1024 * 1024;

// One request as the page API writes it: {"id": <call id>, "cmd": <name>, "bytes": <bool>, "args": ...}.
struct Request {
    std::string command;
    Payload payload;
};
// Reads a request's text; the error names what makes it unreadable (the page receives it).
[[nodiscard]] std::expected<Request, std::string> parse_request(std::string_view text);

// One message of the bridge script, which crosses to the program as one text: the run's key, the
// sending document's address and the page's call id (up to 15 digits), each on a line of its own,
// then "R" and the request's text, "S" and the length of a request over the limit, or "U" for a
// request that is not well-formed UTF-16.
struct Message {
    std::string key;
    std::string url;
    std::uint64_t call_id = 0;
    std::expected<Request, std::string> request;  // or the answer to a request that cannot be read
};
// The message in the text, or nothing when the text is not in the bridge's form.
[[nodiscard]] std::optional<Message> read_message(std::string_view text);
// The error answer for a request of `length` characters, over the limit.
std::string oversize_text(std::uint64_t length);
// The error answer for a request whose text holds a lone surrogate that is not even escaped.
std::string unpaired_text();

// The reply text that the bridge hands back to the page API for an answer to the call `call_id`:
// {"id":<call id>,"answer":{"ok":<bool>,"value":<JSON>}}.
std::string reply_text(std::uint64_t call_id, const InvokeResponse& response);

// A script for the isolated world that hands one channel message to the page API.
std::string channel_script(std::uint32_t channel_id, std::uint64_t index, const base::Json& message);

}  // namespace tarnwick::shell::bridge
