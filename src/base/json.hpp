#pragma once
// The JSON value type used across the shell and the program: objects keep the order of their keys.
#include <nlohmann/json.hpp>

namespace tarnwick::base {
using Json = nlohmann::ordered_json;
}
