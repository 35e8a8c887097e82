// How a shell process ends: a failed start-up hook and the system's quit signal, in real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace {

using ::testing::HasSubstr;

// Runs shell_child with one mode argument to its end and returns its exit status and captured
// output; the throw fails the calling test when the child cannot be run at all.
tarnwick::platform::ProcessOutput run_child(const char* mode) {
    tarnwick::platform::Command command;
    command.program = TARNWICK_BINARY_DIR "/tests/shell/shell_child";
    command.args = {mode};
    auto output = tarnwick::platform::run_to_end(command);
    if (!output) throw std::runtime_error(output.error());
    return *output;
}

// The thread name in the report comes from shell_child naming its main thread "main"; empty
// standard output means no run event was printed, not even Ready.
TEST(ProcessEnd, a_failed_setup_hook_reports_and_exits_101_without_ready_or_exit) {
    const auto output = run_child("hook-fails");
    EXPECT_EQ(output.status.code(), 101u);
    EXPECT_EQ(output.out, "");
    EXPECT_THAT(output.err, HasSubstr("\nthread 'main'"));
    EXPECT_THAT(output.err, HasSubstr("\nFailed to setup app: error encountered during setup hook: No free port in "
                                      "8100-8200; close some sessions and retry\n"));
}

TEST(ProcessEnd, quit_signals_end_the_loop_like_a_quit_request_with_exit_last_and_code_zero) {
    // SIGHUP is what a closed terminal sends.
    for (const char* mode : {"sigterm", "sigint", "sighup"}) {
        SCOPED_TRACE(mode);
        const auto output = run_child(mode);
        EXPECT_EQ(output.status.code(), 0u) << output.err;
        EXPECT_EQ(output.out, "Ready\nExitRequested\nExit\n");
    }
}

}  // namespace
