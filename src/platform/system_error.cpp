/*
 * Formats a SystemError as kind, system code and the system's text.
 */
#include "platform/system_error.hpp"

#include <fmt/format.h>

namespace tarnwick::platform {

std::string SystemError::diagnostic() const { return fmt::format("{} (system code {}): {}", kind, code, message); }

}  // namespace tarnwick::platform
