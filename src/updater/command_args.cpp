/*
 * Reads the typed arguments of a page's command message, answering faults with the shell's
 * invalid-argument texts naming the command and key. optional_arg is the base that every other
 * reader goes through, directly or through required_arg. It treats an absent or null key as no
 * value; each reader then checks the JSON type and range. A first wrong type reports "invalid
 * type" and a number of the right kind but out of range reports "invalid value".
 */
#include "updater/command_args.hpp"

#include <limits>

#include "base/try.hpp"
#include "updater/json_read.hpp"

namespace tarnwick::updater {
namespace {

std::string arg_error(const shell::InvokeMessage& message, const std::string& key, const std::string& reason) {
    return shell::invalid_args_text(message.command, key, reason);
}

}  // namespace

std::expected<std::optional<base::Json>, std::string> optional_arg(const shell::InvokeMessage& message,
                                                                   const std::string& key) {
    const auto* object = std::get_if<base::Json>(&message.payload);
    // A bytes payload carries no keys: the shell's reader gives its text for that.
    if (!object) return shell::command_arg_value(message, key);
    // A JSON payload that is not an object holds no keys, so every argument reads as absent.
    if (!object->is_object()) return std::nullopt;
    auto found = object->find(key);
    if (found == object->end() || found->is_null()) return std::nullopt;
    return *found;
}

std::expected<base::Json, std::string> required_arg(const shell::InvokeMessage& message, const std::string& key) {
    std::optional<base::Json> value = TARNWICK_TRY(optional_arg(message, key));
    // A key present but null also lands here, since optional_arg reports null as absent.
    if (!value) return shell::command_arg_value(message, key);
    return std::move(*value);
}

std::expected<std::optional<HeaderPairs>, std::string> headers_arg(const shell::InvokeMessage& message) {
    const std::optional<base::Json> value = TARNWICK_TRY(optional_arg(message, "headers"));
    if (!value) return std::nullopt;
    const base::Json& list = *value;
    if (!list.is_array()) return std::unexpected(arg_error(message, "headers", invalid_type_text(list, "a sequence")));
    HeaderPairs pairs;
    for (const auto& pair : list) {
        // Each element must be exactly two strings; the first element that is not ends the reading
        // with that element in the text.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::unexpected(
                arg_error(message, "headers", invalid_type_text(pair, "a pair of a header name and a header value")));
        pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return pairs;
}

std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(const shell::InvokeMessage& message) {
    const std::optional<base::Json> value = TARNWICK_TRY(optional_arg(message, "timeout"));
    if (!value) return std::nullopt;
    const base::Json& number = *value;
    if (!number.is_number_unsigned()) {
        // A negative integer is of the right kind but out of range; a fraction, text or anything
        // else is the wrong type.
        auto reason = number.is_number_integer() ? invalid_value_text(number, "u64") : invalid_type_text(number, "u64");
        return std::unexpected(arg_error(message, "timeout", reason));
    }
    auto count = number.get<std::uint64_t>();
    // Longer than any request can last; keeps the duration's count in range.
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(count > kMax ? kMax : count));
}

std::expected<std::uint32_t, std::string> u32_arg(const shell::InvokeMessage& message, const std::string& key) {
    const base::Json value = TARNWICK_TRY(required_arg(message, key));
    // A fraction is the wrong type. A negative number or one above 4294967295 is an invalid value:
    // 4294967296 is refused as out of range.
    if (!value.is_number_integer()) return std::unexpected(arg_error(message, key, invalid_type_text(value, "u32")));
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(arg_error(message, key, invalid_value_text(value, "u32")));
    return value.get<std::uint32_t>();
}

std::expected<std::optional<std::string>, std::string> text_arg(const shell::InvokeMessage& message,
                                                                const std::string& key) {
    const std::optional<base::Json> value = TARNWICK_TRY(optional_arg(message, key));
    if (!value) return std::nullopt;
    // Anything but a string, numbers included, is a type error rather than being converted.
    if (!value->is_string()) return std::unexpected(arg_error(message, key, invalid_type_text(*value, "a string")));
    return value->get<std::string>();
}

}  // namespace tarnwick::updater
