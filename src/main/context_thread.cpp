#include "main/context_thread.hpp"

#include <utility>

#include "platform/fatal.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"
#include "platform/thread.hpp"

namespace tarnwick {

shell::AppContext build_context_on_thread(const std::function<std::optional<shell::AppContext>()>& body) {
    auto joined = platform::run_on_thread(kContextThreadName, kContextThreadStack, body);
    if (!joined) platform::fatal("unable to create thread with 8MiB stack: " + joined.error());
    if (!*joined || !**joined) {
        // The thread has reported its own failure; nothing of ours is released on this road.
        platform::print_stderr("failed to create the generated application context");
        platform::exit_process(platform::kFatalExitCode);
    }
    return std::move(***joined);
}

}  // namespace tarnwick
