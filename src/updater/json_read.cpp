#include "updater/json_read.hpp"

#include <fmt/format.h>

#include "shell/json_text.hpp"

namespace tarnwick::updater {
using shell::describe_json_value;

std::string invalid_type_text(const shell::Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_value_text(const shell::Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_text(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::expected<const shell::Json*, std::string> find_field(const shell::Json& object, std::string_view name,
                                                           std::string_view alias) {
    auto by_name = object.find(name);
    auto by_alias = alias.empty() ? object.end() : object.find(alias);
    if (by_name != object.end() && by_alias != object.end()) return std::unexpected(duplicate_field_text(name));
    if (by_name != object.end()) return &*by_name;
    if (by_alias != object.end()) return &*by_alias;
    return nullptr;
}

}  // namespace tarnwick::updater
