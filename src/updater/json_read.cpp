/*
 * Formats the error texts that the update checker's JSON readers return, each naming the offending
 * value through describe_json_value, and looks up a field that may be spelled two ways.
 */
#include "updater/json_read.hpp"

#include <fmt/format.h>

#include "base/json_text.hpp"

namespace tarnwick::updater {
using base::describe_json_value;

std::string invalid_type_text(const base::Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string invalid_value_text(const base::Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(value), expected);
}

std::string missing_field_text(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_text(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

// Both spellings are looked up before either is used, so an object holding both, such as
// {"version": "1.0", "name": "1.0"} read with alias "name", fails with the duplicate text for the
// main name instead of picking one.
std::expected<const base::Json*, std::string> find_field(const base::Json& object, std::string_view name,
                                                         std::string_view alias) {
    auto by_name = object.find(name);
    auto by_alias = alias.empty() ? object.end() : object.find(alias);
    if (by_name != object.end() && by_alias != object.end()) return std::unexpected(duplicate_field_text(name));
    if (by_name != object.end()) return &*by_name;
    if (by_alias != object.end()) return &*by_alias;
    return nullptr;
}

}  // namespace tarnwick::updater
