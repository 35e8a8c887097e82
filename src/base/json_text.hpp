#pragma once
// How texts and unexpected JSON values are named in the messages that pages and users read.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace tarnwick::base {

// The text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote_string(std::string_view text);

// How an unexpected JSON value is named in a reading error: "integer `5`", "floating point `8100.5`",
// "boolean `true`", "string \"8100\"", "null", "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace tarnwick::base
