#pragma once
// Building the application context on a thread of its own with an 8 MiB stack.
#include <cstddef>
#include <functional>
#include <optional>

#include "shell/context.hpp"

namespace tarnwick {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "app-context-builder";

// Runs the body on the context-creation thread and joins it. When the thread cannot be started this
// raises a fatal error; when the body fails (its report names that thread) or gives nothing, it writes
// one line and ends the process with 101 at once, without releasing anything.
shell::AppContext build_context_on_thread(const std::function<std::optional<shell::AppContext>()>& body);

}  // namespace tarnwick
