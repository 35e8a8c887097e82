/*
 * Builds the bridge's scripts by filling placeholders in embedded script text, and reads what the
 * bridge posts back. read_message splits a message into its key, address and call-id lines and a
 * kind letter, and for "R" hands the rest to parse_request. parse_request reads the JSON twice
 * through RequestReader: a sizing pass checks the request's shape and counts a bytes payload, then
 * a building pass fills the value reader or a byte vector. reply_text and channel_script turn the
 * program's answers and channel messages back into text for the page.
 */
#include "shell/bridge.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "embedded/bridge_js.hpp"
#include "embedded/bridge_post_js.hpp"
#include "embedded/page_api_js.hpp"
#include "base/json_reader.hpp"
#include "base/try.hpp"

namespace tarnwick::shell::bridge {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // never replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Puts the event names into a script of the page API or of the bridge.
void put_event_names(std::string& script) {
    replace_all(script, "@INVOKE_EVENT@", kInvokeEvent);
    replace_all(script, "@ANSWER_EVENT@", kAnswerEvent);
    replace_all(script, "@CHANNEL_EVENT@", kChannelEvent);
}

constexpr std::string_view kUnreadable = "the page request cannot be read: ";

// Every reason reaches the page behind the same prefix.
std::string unreadable(std::string_view reason) { return fmt::format("{}{}", kUnreadable, reason); }

// RequestReader uses these same two reasons, so both ways of reading bytes report a fault in the
// same words.
constexpr std::string_view kNotAnArray = "its bytes payload is not an array";
constexpr std::string_view kNotAByte = "its bytes payload holds a value that is not a byte (0 to 255)";

// Used when "bytes" is true but the arguments were read as JSON values, for example when "args"
// came before "bytes"; [1, 256] fails on 256, and [1.5] fails because it is not an integer.
[[nodiscard]] std::expected<Payload, std::string> read_bytes(const base::Json& args) {
    if (!args.is_array()) return std::unexpected(unreadable(kNotAnArray));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(args.size());
    for (const auto& b : args) {
        // The range is checked on the signed value before the unsigned cast, so a negative number
        // never wraps into 0..255.
        if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
            return std::unexpected(unreadable(kNotAByte));
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return bytes;
}

// Reads a request's own members and hands its arguments to the bounded value reader; once "bytes" has
// said so, the arguments go straight into bytes (a byte in a JSON value would take 16). Both passes of
// the value reader run through it. Everything else is only checked for its depth.
class RequestReader {
public:
    RequestReader(base::JsonValueReader& values, std::vector<std::uint8_t>& bytes, bool building)
        : values_(values), bytes_(bytes), building_(building) {}

    enum class Args { None, Values, Bytes };
    // True when the top-level value is an object; set by the first open.
    bool object = false;
    // The last "cmd" member wins; a value that is not a string leaves it empty.
    std::optional<std::string> command;
    // The last "bytes" member wins; a value that is not a boolean counts as false.
    bool bytes_flag = false;
    // Bytes only when "bytes" was already true at the moment the "args" key was read.
    Args args = Args::None;
    // Only the first refusal is kept.
    std::optional<std::string_view> bytes_fault;
    std::optional<base::JsonFault> fault;
    // Counted in the sizing pass and copied to the building pass so the byte vector is reserved
    // once.
    std::size_t byte_count = 0;

    bool null() { return scalar({}, [&] { return values_.null(); }); }
    bool boolean(bool value) { return scalar({.byte = {}, .text = nullptr, .flag = value}, [&] { return values_.boolean(value); }); }
    bool number_integer(std::int64_t value) {
        // A negative integer carries no byte, so inside a byte array it is refused as not a byte.
        const auto byte = value >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(value)) : std::nullopt;
        return scalar({.byte = byte, .text = nullptr, .flag = {}}, [&] { return values_.number_integer(value); });
    }
    bool number_unsigned(std::uint64_t value) {
        return scalar({.byte = value, .text = nullptr, .flag = {}}, [&] { return values_.number_unsigned(value); });
    }
    bool number_float(double value, const std::string& text) {
        return scalar({}, [&] { return values_.number_float(value, text); });
    }
    bool string(std::string& value) { return scalar({.byte = {}, .text = &value, .flag = {}}, [&] { return values_.string(value); }); }
    bool binary(base::Json::binary_t&) {
        fault = base::JsonFault::Syntax;  // JSON text has no binary values
        return false;
    }
    bool start_object(std::size_t) { return open(true, [&] { return values_.start_object(0); }); }
    bool start_array(std::size_t) { return open(false, [&] { return values_.start_array(0); }); }
    bool end_object() { return close([&] { return values_.end_object(); }); }
    bool end_array() { return close([&] { return values_.end_array(); }); }
    bool key(std::string& name) {
        // Keys of objects nested inside the arguments belong to the value reader.
        if (member_ == Member::Values && depth_ > 1) return forwarded(values_.key(name));
        // Other keys below the top level, and any key when the top level is not an object, change
        // nothing.
        if (depth_ != 1 || !object) return true;
        // Each top-level key ends the previous member, so the value of an unknown key is only
        // checked for depth.
        member_ = name == "cmd" ? Member::Command : name == "bytes" ? Member::Flag : Member::Other;
        if (name == "args") {
            args = bytes_flag ? Args::Bytes : Args::Values;
            member_ = bytes_flag ? Member::ByteArray : Member::Values;
            // A repeated "args" starts the byte vector over, so the last one wins; the sizing pass
            // resets its count for the same reason.
            if (bytes_flag && building_) {
                bytes_.clear();
                bytes_.reserve(byte_count);
            } else if (bytes_flag) {
                byte_count = 0;
            }
        }
        return true;
    }
    // Recorded as a syntax fault so parse_request can look for a lone surrogate to name.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        fault = base::JsonFault::Syntax;
        return false;
    }

private:
    // Which member's value the events belong to; a byte array is open when depth_ is 2.
    enum class Member { Other, Command, Flag, Values, ByteArray };
    struct Scalar {
        std::optional<std::uint64_t> byte;
        const std::string* text = nullptr;
        std::optional<bool> flag;
    };

    bool forwarded(bool read) {
        // When the value reader refuses, its own fault (such as depth or memory) is kept; Syntax
        // stands in only when it gives none.
        if (!read) fault = values_.fault().value_or(base::JsonFault::Syntax);
        return read;
    }
    void refuse_bytes(std::string_view reason) {
        if (!bytes_fault) bytes_fault = reason;
        // Leaving the byte array drops its remaining elements: in [1, "a", 300] the reason is
        // kNotAByte, given for "a".
        member_ = Member::Other;
    }

    template <class Forward>
    bool scalar(const Scalar& value, Forward forward) {
        if (member_ == Member::Values) {
            // A scalar at depth 1 is the whole "args" value, so the member ends with it.
            if (depth_ == 1) member_ = Member::Other;
            return forwarded(forward());
        }
        // So {"cmd": 5} reads as naming no command.
        if (depth_ == 1 && member_ == Member::Command) command = value.text ? std::optional(*value.text) : std::nullopt;
        if (depth_ == 1 && member_ == Member::Flag) bytes_flag = value.flag.value_or(false);
        // A scalar "args" while "bytes" is true is not an array.
        if (depth_ == 1 && member_ == Member::ByteArray) refuse_bytes(kNotAnArray);
        if (depth_ == 2 && member_ == Member::ByteArray) {
            if (!value.byte || *value.byte > 255) {
                refuse_bytes(kNotAByte);
            } else if (building_) {
                bytes_.push_back(static_cast<std::uint8_t>(*value.byte));
            } else {
                ++byte_count;
            }
        }
        // A top-level member is done once its scalar is read; an open byte array stays open until
        // its close.
        if (depth_ == 1 && member_ != Member::ByteArray) member_ = Member::Other;
        return true;
    }

    template <class Forward>
    bool open(bool is_object, Forward forward) {
        // The limit is checked before forwarding, so it covers the request's own nesting and the
        // arguments' alike.
        if (depth_ >= base::kJsonDepthLimit) {
            fault = base::JsonFault::Depth;
            return false;
        }
        if (depth_ == 0) object = is_object;
        // A "cmd" or "bytes" given an array or object counts as absent or false, and its contents
        // are ignored.
        if (depth_ == 1 && (member_ == Member::Command || member_ == Member::Flag)) {
            if (member_ == Member::Command) command.reset();
            if (member_ == Member::Flag) bytes_flag = false;
            member_ = Member::Other;
        }
        // An array here opens the byte array at depth 2; an object is refused.
        if (depth_ == 1 && member_ == Member::ByteArray && is_object) refuse_bytes(kNotAnArray);
        // An array or object inside the byte array is not a byte.
        if (depth_ == 2 && member_ == Member::ByteArray) refuse_bytes(kNotAByte);
        ++depth_;
        return member_ == Member::Values ? forwarded(forward()) : true;
    }

    template <class Forward>
    bool close(Forward forward) {
        --depth_;
        const bool read = member_ == Member::Values ? forwarded(forward()) : true;
        // Returning to depth 1 ends whichever member was open.
        if (depth_ == 1) member_ = Member::Other;
        return read;
    }

    base::JsonValueReader& values_;
    std::vector<std::uint8_t>& bytes_;
    bool building_;
    Member member_ = Member::Other;
    std::size_t depth_ = 0;
};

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
        // Outside a string a quote opens one; inside, only a quote not consumed by an escape
        // closes it.
        if (!in_string || c == '"') {
            in_string = in_string ? false : c == '"';
            continue;
        }
        if (c != '\\') continue;
        // Any other escape is skipped with its next character, so \" does not end the string.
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
            // A low half with no high half just before it.
            return text.substr(i, 6);
        } else {
            // Skips the four hex digits of a unit that is not a surrogate.
            i += 5;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string dump_json(const base::Json& value) {
    // Compact output, non-ASCII characters kept as UTF-8 instead of escaped.
    return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::string_view page_api_script() {
    // Built once, on the first call; the returned view points at this static string for the rest
    // of the program.
    static const std::string script = [] {
        std::string text(embedded::page_api_js);
        put_event_names(text);
        return text;
    }();
    return script;
}

std::string bridge_script(std::string_view request_key) {
    std::string script(embedded::bridge_js);
    // The back-end's transport goes in first: it holds placeholders of its own.
    const std::string_view post = embedded::bridge_post_js;
    // Trailing spaces and line feeds are trimmed off the transport before it goes in.
    replace_all(script, "@POST@", post.substr(0, post.find_last_not_of(" \n") + 1));
    put_event_names(script);
    replace_all(script, "@REQUEST_KEY@", request_key);
    replace_all(script, "@REQUEST_LIMIT@", std::to_string(kRequestLimit));
    replace_all(script, "@HANDLER@", kHandlerName);
    return script;
}

std::expected<Request, std::string> parse_request(std::string_view text) {
    // The value reader's memory limit is derived from the length of the text.
    base::JsonValueReader values(base::json_memory_limit(text.size()));
    std::vector<std::uint8_t> bytes;
    RequestReader sizing(values, bytes, false);
    if (!base::Json::sax_parse(text, &sizing) || sizing.fault) {
        const auto fault = sizing.fault.value_or(base::JsonFault::Syntax);
        // A depth or memory fault is reported with its own reason and never treated as a syntax
        // error.
        if (fault != base::JsonFault::Syntax) return std::unexpected(unreadable(base::json_read_error(fault).reason));
        // A syntax error may come from an escaped lone surrogate, which the JSON parser refuses;
        // naming it tells the page which text is at fault.
        if (auto escape = lone_surrogate_escape(text))
            return std::unexpected(unreadable(fmt::format(
                "a text in it holds the lone surrogate {}, one half of a UTF-16 pair without the other", *escape)));
        return std::unexpected(unreadable("it is not valid JSON"));
    }
    // Checked in this order, so a non-object is reported before a missing command and before a
    // bytes fault.
    if (!sizing.object) return std::unexpected(unreadable("it is not a JSON object"));
    if (!sizing.command) return std::unexpected(unreadable("it names no command"));
    if (sizing.bytes_fault) return std::unexpected(unreadable(*sizing.bytes_fault));

    // The sizing pass has already checked the shape, so the second pass only builds.
    values.start_building();
    RequestReader reader(values, bytes, true);
    reader.byte_count = sizing.byte_count;
    if (!base::Json::sax_parse(text, &reader) || reader.fault)
        return std::unexpected(unreadable("it is not valid JSON"));
    Request request{std::move(*reader.command), base::Json()};
    using Args = RequestReader::Args;
    // "bytes" true and "args" after it: the raw byte vector.
    if (reader.bytes_flag && reader.args == Args::Bytes) {
        request.payload = std::move(bytes);
    } else if (reader.bytes_flag) {
        request.payload = TARNWICK_TRY(read_bytes(values.take()));
    } else if (reader.args == Args::Bytes) {
        request.payload = base::Json(bytes);
    } else {
        request.payload = values.take();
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
    // A size limit of 15 digits for call ids and 20 for lengths; a 20-digit value above the 64-bit
    // range fails in from_chars and is refused.
    if (text.empty() || text.size() > digits || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<Message> read_message(std::string_view text) {
    std::size_t at = 0;
    const auto key = next_line(text, at);
    // Each line is read only if the one before it exists.
    const auto url = key ? next_line(text, at) : std::nullopt;
    const auto id_line = url ? next_line(text, at) : std::nullopt;
    const auto call_id = id_line ? whole_number(*id_line, 15) : std::nullopt;
    // A kind letter must follow the call-id line.
    if (!call_id || at >= text.size()) return std::nullopt;
    // The empty error is a placeholder; every branch that returns a message replaces it.
    Message message{std::string(*key), std::string(*url), *call_id, std::unexpected(std::string())};
    const char kind = text[at];
    const std::string_view body = text.substr(at + 1);
    if (kind == 'R') {
        message.request = parse_request(body);
    } else if (kind == 'S') {
        // For "key\npage\n42\nS20000000" the call id is 42 and the request is the oversize answer
        // for 20000000 characters.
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
    // The success value is inserted as fmt formats it; the error goes through dump_json.
    if (response) return fmt::format(R"({{"id":{},"answer":{{"ok":true,"value":{}}}}})", call_id, *response);
    return fmt::format(R"({{"id":{},"answer":{{"ok":false,"value":{}}}}})", call_id, dump_json(response.error()));
}

std::string channel_script(std::uint32_t channel_id, std::uint64_t index, const base::Json& message) {
    // For channel 3, index 0 and message "hi", the detail is {"id":3,"index":0,"message":"hi"},
    // which the script carries as that text inside a string literal.
    base::Json detail = base::Json::object();
    detail["id"] = channel_id;
    detail["index"] = index;
    detail["message"] = message;
    // The detail travels as a JSON string literal; dump() escapes it for a script.
    return fmt::format(R"(document.dispatchEvent(new CustomEvent("{}", {{detail: {}}}));)", kChannelEvent,
                       dump_json(base::Json(dump_json(detail))));
}

}  // namespace tarnwick::shell::bridge
