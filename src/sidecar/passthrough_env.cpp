#include "sidecar/passthrough_env.hpp"

#include "base/utf8.hpp"
#include "platform/env.hpp"

namespace tarnwick {

std::optional<std::pair<std::string, std::string>> read_passthrough_var(const std::string& name) {
    auto value = platform::env_var_os(name);
    // A value that is not valid Unicode is left out entirely rather than converted lossily.
    if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
    return std::pair{name, std::move(*value)};
}

}  // namespace tarnwick
