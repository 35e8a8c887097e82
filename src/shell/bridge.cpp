#include "shell/bridge.hpp"

#include <fmt/format.h>

#include "embedded/bridge_js.hpp"

namespace tarnwick::shell::bridge {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::expected<Payload, std::string> read_bytes(const Json& args) {
    if (!args.is_array()) return std::unexpected("bytes payload is not an array");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(args.size());
    for (const auto& b : args) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected("bytes payload holds a non-byte");
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string bridge_script(std::string_view request_key) {
    std::string script(embedded::bridge_js);
    replace_all(script, "@REQUEST_KEY@", request_key);
    replace_all(script, "@HANDLER@", kHandlerName);
    return script;
}

std::expected<Message, std::string> parse_message(std::string_view text) {
    Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::unexpected("the page request is not a JSON object");
    const auto text_field = [&](const char* name) -> const std::string* {
        auto it = json.find(name);
        return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* key = text_field("key");
    const std::string* url = text_field("url");
    const std::string* command = text_field("cmd");
    if (!key || !url || !command) return std::unexpected("the page request lacks its key, url or cmd");
    auto bytes = json.find("bytes");
    const bool is_bytes = bytes != json.end() && bytes->is_boolean() && bytes->get<bool>();
    auto args = json.find("args");
    Json value = args == json.end() ? Json() : std::move(*args);
    Message message{*key, *url, *command, Json()};
    if (is_bytes) {
        auto payload = read_bytes(value);
        if (!payload) return std::unexpected(payload.error());
        message.payload = std::move(*payload);
    } else {
        message.payload = std::move(value);
    }
    return message;
}

std::string reply_text(const InvokeResponse& response) {
    if (response) return fmt::format(R"({{"ok":true,"value":{}}})", *response);
    return fmt::format(R"({{"ok":false,"value":{}}})", dump_json(response.error()));
}

std::string channel_script(std::uint32_t channel_id, std::uint64_t index, const Json& message) {
    Json detail = Json::object();
    detail["id"] = channel_id;
    detail["index"] = index;
    detail["message"] = message;
    // The detail travels as a JSON string literal; dump() escapes it for a script.
    return fmt::format(R"(document.dispatchEvent(new CustomEvent("tarnwick:channel", {{detail: {}}}));)",
                       dump_json(Json(dump_json(detail))));
}

}  // namespace tarnwick::shell::bridge
