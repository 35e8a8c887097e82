#pragma once
// The process environment. POSIX names match exactly; Windows names match without regard to case.
#include <optional>
#include <string>

namespace tarnwick::platform {

// The variable's raw value (any bytes the system holds, valid Unicode or not); nothing when unset.
std::optional<std::string> env_var_os(const std::string& name);

}  // namespace tarnwick::platform
