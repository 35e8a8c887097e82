#include <exception>

#include "main/startup.hpp"
#include "platform/fatal.hpp"

int main() {
    using namespace tarnwick;
    platform::set_current_thread_name("main");
    platform::install_allocation_failure_handler();
    try {
        start_launcher();
    } catch (const platform::FatalError& error) {
        platform::report_fatal(error);
    } catch (const std::exception& error) {
        platform::report_fatal(platform::FatalError(error.what()));
    }
    return platform::kFatalExitCode;
}
