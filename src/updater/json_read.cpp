#include "updater/json_read.hpp"

#include <fmt/format.h>

namespace tarnwick::updater {
namespace {

std::string describe(const shell::Json& value) {
    switch (value.type()) {
        case shell::Json::value_t::null: return "null";
        case shell::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case shell::Json::value_t::number_integer:
        case shell::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
        case shell::Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
        case shell::Json::value_t::string: return fmt::format("string {}", value.dump());
        case shell::Json::value_t::array: return "sequence";
        case shell::Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

std::string invalid_type_text(const shell::Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value_text(const shell::Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(value), expected);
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
