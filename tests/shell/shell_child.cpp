// A headless application run to the real end of its process, for tests that need a process of their own:
//   shell_child hook-fails   the start-up hook returns an error
//   shell_child sigterm      the start-up hook receives SIGTERM (likewise sigint and sighup)
// Each run event is written to standard output as one line.
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/headless.hpp"
#include "tests/support/shell_fixture.hpp"

using namespace tarnwick::shell;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    tarnwick::platform::set_current_thread_name("main");
    Builder builder;
    builder.backend(make_headless_backend());
    builder.setup([mode](AppHandle&) -> std::expected<void, std::string> {
        if (mode == "hook-fails") return std::unexpected("No free port in 8100-8200; close some sessions and retry");
        if (mode == "sigterm") std::raise(SIGTERM);
        if (mode == "sigint") std::raise(SIGINT);
        if (mode == "sighup") std::raise(SIGHUP);
        return {};
    });
    auto app = builder.build(testing::test_context());
    if (!app) return 2;
    app->run([](AppHandle&, RunEvent event) {
        static const char* names[] = {"Ready",         "WindowEvent",       "WebviewEvent",
                                      "ExitRequested", "MainEventsCleared", "Exit"};
        std::printf("%s\n", names[static_cast<int>(event.kind)]);
        std::fflush(stdout);
    });
}
