#include "shell/bridge.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "embedded/bridge_js.hpp"
#include "embedded/bridge_post_js.hpp"

namespace tarnwick::shell::bridge {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr std::string_view kUnreadable = "the page request cannot be read: ";

std::string unreadable(std::string_view reason) { return fmt::format("{}{}", kUnreadable, reason); }

[[nodiscard]] std::expected<Payload, std::string> read_bytes(const base::Json& args) {
    if (!args.is_array()) return std::unexpected(unreadable("its bytes payload is not an array"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(args.size());
    for (const auto& b : args) {
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected(unreadable("its bytes payload holds a value that is not a byte (0 to 255)"));
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return bytes;
}

// The value of four hex digits at `at`, or nothing.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The first escape in a JSON string of the text that stands for one half of a UTF-16 surrogate pair
// without its other half (a character cut in two), as written: "\ud83d".
std::optional<std::string_view> lone_surrogate_escape(std::string_view text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string || c == '"') {
            in_string = in_string ? false : c == '"';
            continue;
        }
        if (c != '\\') continue;
        if (i + 1 < text.size() && text[i + 1] != 'u') {
            ++i;
            continue;
        }
        const auto unit = hex4(text, i + 2);
        if (!unit) continue;
        if (is_high_surrogate(*unit)) {
            const bool escape_follows = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u';
            const auto next = escape_follows ? hex4(text, i + 8) : std::nullopt;
            if (!next || !is_low_surrogate(*next)) return text.substr(i, 6);
            i += 11;
        } else if (is_low_surrogate(*unit)) {
            return text.substr(i, 6);
        } else {
            i += 5;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string dump_json(const base::Json& value) {
    return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::string bridge_script(std::string_view request_key) {
    std::string script(embedded::bridge_js);
    // The back-end's transport goes in first: it holds placeholders of its own.
    const std::string_view post = embedded::bridge_post_js;
    replace_all(script, "@POST@", post.substr(0, post.find_last_not_of(" \n") + 1));
    replace_all(script, "@REQUEST_KEY@", request_key);
    replace_all(script, "@REQUEST_LIMIT@", std::to_string(kRequestLimit));
    replace_all(script, "@HANDLER@", kHandlerName);
    return script;
}

std::expected<Request, std::string> parse_request(std::string_view text) {
    base::Json json = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        if (auto escape = lone_surrogate_escape(text))
            return std::unexpected(unreadable(fmt::format(
                "a text in it holds the lone surrogate {}, one half of a UTF-16 pair without the other", *escape)));
        return std::unexpected(unreadable("it is not valid JSON"));
    }
    if (!json.is_object()) return std::unexpected(unreadable("it is not a JSON object"));
    auto command = json.find("cmd");
    if (command == json.end() || !command->is_string()) return std::unexpected(unreadable("it names no command"));
    auto bytes = json.find("bytes");
    const bool is_bytes = bytes != json.end() && bytes->is_boolean() && bytes->get<bool>();
    auto args = json.find("args");
    base::Json value = args == json.end() ? base::Json() : std::move(*args);
    Request request{std::move(command->get_ref<std::string&>()), base::Json()};
    if (is_bytes) {
        auto payload = read_bytes(value);
        if (!payload) return std::unexpected(payload.error());
        request.payload = std::move(*payload);
    } else {
        request.payload = std::move(value);
    }
    return request;
}

namespace {

// The next line of `text` from `at` (without its line feed), moving `at` past it; nothing without one.
std::optional<std::string_view> next_line(std::string_view text, std::size_t& at) {
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// A decimal number that is the whole of `text`, of at most `digits` digits.
std::optional<std::uint64_t> whole_number(std::string_view text, std::size_t digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.size() > digits || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Message> read_message(std::string_view text) {
    std::size_t at = 0;
    const auto key = next_line(text, at);
    const auto url = key ? next_line(text, at) : std::nullopt;
    const auto id_line = url ? next_line(text, at) : std::nullopt;
    const auto call_id = id_line ? whole_number(*id_line, 15) : std::nullopt;
    if (!call_id || at >= text.size()) return std::nullopt;
    Message message{std::string(*key), std::string(*url), *call_id, std::unexpected(std::string())};
    const char kind = text[at];
    const std::string_view body = text.substr(at + 1);
    if (kind == 'R') {
        message.request = parse_request(body);
    } else if (kind == 'S') {
        const auto length = whole_number(body, 20);
        if (!length) return std::nullopt;
        message.request = std::unexpected(oversize_text(*length));
    } else if (kind == 'U' && body.empty()) {
        message.request = std::unexpected(unpaired_text());
    } else {
        return std::nullopt;
    }
    return message;
}

std::string oversize_text(std::uint64_t length) {
    return fmt::format("the page request is {} characters long, over the limit of 16 MiB ({} characters)", length,
                       kRequestLimit);
}

std::string unpaired_text() {
    return unreadable("a text in it holds a lone surrogate, one half of a UTF-16 pair without the other");
}

std::string reply_text(std::uint64_t call_id, const InvokeResponse& response) {
    if (response) return fmt::format(R"({{"id":{},"answer":{{"ok":true,"value":{}}}}})", call_id, *response);
    return fmt::format(R"({{"id":{},"answer":{{"ok":false,"value":{}}}}})", call_id, dump_json(response.error()));
}

std::string channel_script(std::uint32_t channel_id, std::uint64_t index, const base::Json& message) {
    base::Json detail = base::Json::object();
    detail["id"] = channel_id;
    detail["index"] = index;
    detail["message"] = message;
    // The detail travels as a JSON string literal; dump() escapes it for a script.
    return fmt::format(R"(document.dispatchEvent(new CustomEvent("tarnwick:channel", {{detail: {}}}));)",
                       dump_json(base::Json(dump_json(detail))));
}

}  // namespace tarnwick::shell::bridge
