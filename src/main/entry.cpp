#include <exception>
#include <utility>

#include "main/startup.hpp"
#include "platform/fatal.hpp"
#include "platform/guardian.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/stdio.hpp"

namespace tarnwick {

int run_launcher(std::unique_ptr<shell::Backend> backend) {
    // Before anything opens a descriptor that could take a closed stream's number.
    platform::open_missing_std_streams();
    // Forked while this process has no other thread: it stops the servers should this process end
    // without doing so itself (killed, crashed).
    platform::start_guardian();
    // A server's descendant that detaches itself comes back to the launcher, which stops it at the end.
    platform::become_subreaper();
    platform::set_current_thread_name("main");
    platform::install_allocation_failure_handler();
    platform::return_large_blocks_when_freed();
    try {
        // Reaps, all through the run, the processes re-parented to the launcher once they have ended.
        platform::AdoptedReaper reaper;
        return start_launcher(std::move(backend));
    } catch (const platform::FatalError& error) {
        platform::report_fatal(error);
    } catch (const std::exception& error) {
        platform::report_fatal(platform::FatalError(error.what()));
    }
    return platform::kFatalExitCode;
}

}  // namespace tarnwick
