// The launcher end to end under Windows: the shipped windowed program, and a test build with the
// headless back-end whose stand-in page calls the four commands, each with the Windows fixture server
// beside it. They use the program's own ports from 8100, so they never run beside each other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/net.hpp"
#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// The paths of both launcher builds and of the fixture server come from build-time definitions.
const fs::path kHeadlessLauncher = TARNWICK_HEADLESS_LAUNCHER;
const fs::path kLauncher = TARNWICK_LAUNCHER;
const fs::path kFixtureServer = TARNWICK_FIXTURE_SERVER;

bool answers(std::uint16_t port) {
    return platform::tcp_connect_timeout("127.0.0.1", port, std::chrono::seconds(1)).has_value();
}

// A launcher copied into a fresh folder, with the fixture server placed at `server` below it (empty:
// none) and its options file beside that.
struct Install {
    TempDir dir;
    fs::path launcher;
    fs::path server;

    // The launcher is always copied as tarnwick.exe. The options file takes the server's name with
    // .options in place of its extension, e.g. server\python.options for server\python.exe. It
    // gets one argument per line, with --report-dir and the reports folder always last.
    Install(const fs::path& program, const std::string& server_place, const std::vector<std::string>& options) {
        launcher = dir / "tarnwick.exe";
        fs::copy_file(program, launcher);
        fs::create_directory(dir / "reports");
        if (server_place.empty()) return;
        server = dir.path() / server_place;
        fs::create_directories(server.parent_path());
        fs::copy_file(kFixtureServer, server);
        fs::path options_file = server;
        options_file.replace_extension(".options");
        std::ofstream out(options_file);
        for (const auto& line : options) out << line << "\n";
        out << "--report-dir\n" << (dir / "reports").string() << "\n";
    }

    platform::Command command(bool close_when_done) const {
        platform::Command command;
        command.program = launcher;
        command.env = {{"TARNWICK_TEST_PAGE_LOG", (dir / "page.log").string()},
                       {"TARNWICK_TEST_PAGE_CLOSE", close_when_done ? "1" : "0"}};
        return command;
    }

    // A page log that has not been written yet reads as no lines.
    std::vector<std::string> page_log() const {
        std::vector<std::string> lines;
        std::ifstream in(dir / "page.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    json report(std::uint16_t port) const { return testing::read_report(dir / "reports" / (std::to_string(port) + ".json")); }
};

// A failure to run is recorded as a test failure and a default ProcessOutput is returned, so the
// checks that follow fail instead of reading an empty result.
platform::ProcessOutput run(const platform::Command& command) {
    auto out = platform::run_to_end(command);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : platform::ProcessOutput{};
}

// Holding 8100 makes the launcher skip it, so its UI server lands on 8101 and the spawned one on
// 8102. The page log then has six lines: spawn, list, binary path, kill, list, done.
TEST(LauncherWin32, the_start_up_road_the_four_commands_and_the_quit_with_either_server_form) {
    struct Case {
        std::string place;
        std::vector<std::string> fixed;  // what the server gets before "--port"
    } cases[] = {
        {"tarnwick-server.exe", {}},
        {"server\\python.exe", {"-I", "-B", "-m", "tarnwick.web.server"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        Install install(kHeadlessLauncher, c.place, {});
        // Another program holds the first port.
        auto taken = platform::tcp_listen("127.0.0.1", 8100);
        ASSERT_TRUE(taken) << taken.error();
        const auto out = run(install.command(true));
        // The listener is closed only after the run, so 8100 stays taken the whole time.
        taken->close();

        EXPECT_EQ(out.status, platform::ExitStatus::exited(0)) << out.err;
        EXPECT_THAT(out.err, HasSubstr("Port 8100 is in use by another process \u2014 skipping\n"
                                       "UI server ready on port 8101\n"
                                       "Window created for http://127.0.0.1:8101\n"));
        EXPECT_EQ(out.out, "");

        const auto lines = install.page_log();
        ASSERT_EQ(lines.size(), 6u) << out.err;
        EXPECT_EQ(json::parse(lines[0]),
                  json({{"command", "spawn_server"},
                        {"ok", true},
                        {"value", {{"port", 8102}, {"url", "http://localhost:8102"}}}}));
        const json listed = json::parse(lines[1]);
        EXPECT_TRUE(listed["ok"].get<bool>());
        // The order in which list_servers reports ports is not fixed, so only the set is compared.
        EXPECT_THAT(listed["value"].get<std::vector<int>>(), ::testing::UnorderedElementsAre(8101, 8102));
        EXPECT_EQ(json::parse(lines[2]), json({{"command", "get_binary_path"}, {"ok", true}, {"value", install.server.string()}}));
        EXPECT_EQ(json::parse(lines[3]), json({{"command", "kill_server"}, {"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(json::parse(lines[4]), json({{"command", "list_servers"}, {"ok", true}, {"value", {8101}}}));
        EXPECT_EQ(lines[5], "done");

        // Each server got the fixed arguments, its port and the character, as separate arguments.
        std::vector<std::string> first = {install.server.string()};
        // For the venv case the first argv is server\python.exe -I -B -m tarnwick.web.server
        // --port 8101; the second has the same prefix followed by --port 8102 -c Ada.
        first.insert(first.end(), c.fixed.begin(), c.fixed.end());
        std::vector<std::string> second = first;
        first.insert(first.end(), {"--port", "8101"});
        second.insert(second.end(), {"--port", "8102", "-c", "Ada"});
        EXPECT_EQ(install.report(8101)["argv"].get<std::vector<std::string>>(), first);
        EXPECT_EQ(install.report(8102)["argv"].get<std::vector<std::string>>(), second);
        // The quit stopped the server still running.
        EXPECT_FALSE(answers(8101));
    }
}

// Each case runs to its end with the page told to close; every failed start must exit with 101,
// print its step's text and never reach "Window created".
TEST(LauncherWin32, failed_starts_end_with_101_and_the_text_of_the_step_that_failed) {
    struct Case {
        std::string name;
        fs::path program;
        std::string place;
        std::vector<std::string> options;
        std::string text;
        bool server_started;
    } cases[] = {
        {"a server that exits at start",
         kHeadlessLauncher,
         "tarnwick-server.exe",
         {"--exit", "3"},
         "\nFailed to setup app: error encountered during setup hook: tarnwick-server on port 8100 exited during "
         "startup (exit code: 3). This usually means the sidecar rejected an argument or failed to import; run ",
         true},
        {"no server",
         kHeadlessLauncher,
         "",
         {},
         "\nCould not find the Tarnwick server: \"No server\\\\python.exe beside the executable. Could not find the "
         "tarnwick-server.exe sidecar. Looked next to the executable, in binaries/ and dist/ relative to the working "
         "directory, and in ~/.tarnwick/.\"\n",
         false},
        // The program itself: its server starts and answers, and the window step fails.
        {"the windowed program without a web view",
         kLauncher,
         "tarnwick-server.exe",
         {},
         "UI server ready on port 8100\n\nthread 'main' (",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install install(c.program, c.place, c.options);
        const auto out = run(install.command(true));
        EXPECT_EQ(out.status, platform::ExitStatus::exited(101)) << out.err;
        EXPECT_THAT(out.err, HasSubstr(c.text));
        EXPECT_THAT(out.err, Not(HasSubstr("Window created")));
        // Only the windowed program gets as far as the window step, so only it must also print the
        // back-end failure.
        if (c.program == kLauncher) {
            EXPECT_THAT(out.err, HasSubstr("\nFailed to setup app: error encountered during setup hook: no "
                                           "window-system back-end is available\n"));
        }
        // The fixture writes reports/8100.json when it starts, so the file exists exactly in the
        // cases where a server was started.
        EXPECT_EQ(fs::exists(install.dir / "reports" / "8100.json"), c.server_started);
        // Whatever started, nothing is left running.
        EXPECT_FALSE(answers(8100));
    }
}

// The page is told not to close, so the launcher keeps running after the log reaches six lines.
// The test then kills it outright and expects exit code 1, and waits for 8100 to stop answering,
// showing that the server went down with it.
TEST(LauncherWin32, a_killed_launchers_servers_are_ended_with_it) {
    Install install(kHeadlessLauncher, "tarnwick-server.exe", {});
    auto launcher = platform::spawn(install.command(false));
    ASSERT_TRUE(launcher) << launcher.error();
    ASSERT_TRUE(testing::wait_until([&] { return install.page_log().size() == 6; }, std::chrono::seconds(60)));
    ASSERT_TRUE(answers(8100));
    ASSERT_TRUE(launcher->kill());
    EXPECT_EQ(launcher->wait().value(), platform::ExitStatus::exited(1));
    EXPECT_TRUE(testing::wait_until([] { return !answers(8100); }));
}

}  // namespace
}  // namespace tarnwick
