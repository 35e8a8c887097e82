#include "platform/env.hpp"

#include <stdlib.h>

namespace tarnwick::platform {

std::optional<std::string> env_var_os(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env_var(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void remove_env_var(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace tarnwick::platform
