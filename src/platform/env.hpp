#pragma once
// The process environment. POSIX names match exactly; Windows names match without regard to case.
#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's raw value (any bytes the system holds, valid Unicode or not); nothing when unset.
std::optional<std::string> env_var_os(const std::string& name);

// Sets or replaces a variable of this process.
void set_env_var(const std::string& name, const std::string& value);

// Removes a variable of this process; an unset one is no error.
void remove_env_var(const std::string& name);

}  // namespace tarnwick::platform
