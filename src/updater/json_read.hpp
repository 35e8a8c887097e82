#pragma once
// Shared pieces of the update checker's JSON readers: their error texts.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tarnwick::updater {

// "invalid type: string \"x\", expected a boolean" and the like.
std::string invalid_type_text(const base::Json& value, std::string_view expected);
// "invalid value: integer `-1`, expected u64": the right type but a value out of range.
std::string invalid_value_text(const base::Json& value, std::string_view expected);
// "missing field `{}`"
std::string missing_field_text(std::string_view field);
// "duplicate field `{}`": a key given in both of its accepted spellings.
std::string duplicate_field_text(std::string_view field);

// The value under `name` or its other accepted spelling `alias` (empty: none); nullptr when neither is
// present; an error when both are.
[[nodiscard]] std::expected<const base::Json*, std::string> find_field(const base::Json& object, std::string_view name,
                                                                       std::string_view alias = {});

}  // namespace tarnwick::updater
