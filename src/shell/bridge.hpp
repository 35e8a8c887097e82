#pragma once
// The page bridge's protocol, shared by every back-end: the isolated world's script, the messages it
// posts to the program, the replies, and the scripts that deliver channel messages.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace tarnwick::shell::bridge {

// The shell's own script world and the message handler registered only in it.
inline constexpr const char* kWorldName = "tarnwick-bridge";
inline constexpr const char* kHandlerName = "tarnwick";

// Compact JSON text; text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string dump_json(const Json& value);

// The isolated world's script for one run, holding the run's request key.
std::string bridge_script(std::string_view request_key);

// One message as the bridge posts it.
struct Message {
    std::string key;
    std::string url;
    std::string command;
    Payload payload;
};
// Reads a posted message; the error says what is malformed (the message is then dropped).
std::expected<Message, std::string> parse_message(std::string_view text);

// The reply text that the bridge hands back to the page API for an answer.
std::string reply_text(const InvokeResponse& response);

// A script for the isolated world that hands one channel message to the page API.
std::string channel_script(std::uint32_t channel_id, std::uint64_t index, const Json& message);

}  // namespace tarnwick::shell::bridge
