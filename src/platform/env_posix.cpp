/*
 * Returns a copy of getenv's value, so later changes to the environment leave the result
 * unchanged.
 */
#include "platform/env.hpp"

#include <stdlib.h>

namespace tarnwick::platform {

std::optional<std::string> env_var_os(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace tarnwick::platform
