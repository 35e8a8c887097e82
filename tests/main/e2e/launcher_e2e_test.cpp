// The real launcher under X: its first server, its window, the page's commands, and its shutdown.
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "sidecar/port_search.hpp"
#include "platform/port_owner.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "tests/main/e2e/launcher_harness.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Used both for the window line and for every page report that follows the first page load.
constexpr auto kStartLimit = 90s;  // a web view starting on a busy machine

// It expands to a bare if statement, so it must stand alone as the first statement of a test and
// never directly before an else.
#define REQUIRE_DISPLAY() \
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: run the end-to-end tests under xvfb-run"

// The number after the first "port " in the text, or 0.
std::uint16_t port_from(const std::string& text) {
    // For example, "tarnwick-server on port 8105 exited during startup ..." gives 8105; text with
    // no "port " followed by digits gives 0.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(R"(port (\d+))"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    std::istringstream lines(text);
    // rfind(prefix, 0) can only match at position 0, so it is a starts-with test; the bool adds 0
    // or 1, and a last line with no newline still counts.
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// The exact text the launcher gives when a server ends before it is ready; the page's failing
// spawn expects it with code 3, and the setup hook's failure expects it with code 7.
std::string exited_text(std::uint16_t port, int code, const std::filesystem::path& program) {
    return "tarnwick-server on port " + std::to_string(port) +
           " exited during startup (exit code: " + std::to_string(code) +
           "). This usually means the sidecar rejected an argument or failed to import; run " + program.string() +
           " directly to see the error (INSTALL.md shows how).";
}

// A set, so the comparison ignores the order of the list and any repeated port; nlohmann's get
// throws if an element is not a number.
std::set<std::uint16_t> port_set(const json& ports) {
    std::set<std::uint16_t> set;
    for (const auto& p : ports) set.insert(p.get<std::uint16_t>());
    return set;
}

// Waits for the window line and returns the first server's port (0 when the window never came).
std::uint16_t wait_for_window(LauncherRun& run) {
    // The failure is only recorded, not fatal, so callers get 0 and stop with their own ASSERT_NE.
    auto created = run.wait_for_line("Window created for ", kStartLimit);
    EXPECT_TRUE(created) << "no window line; standard error:\n" << run.stderr_text();
    if (!created) return 0;
    const auto colon = created->rfind(':');
    return static_cast<std::uint16_t>(std::stoi(created->substr(colon + 1)));
}

// Quits the launcher as the window system would and checks that it ends with 0.
void quit_and_expect_clean_exit(LauncherRun& run) {
    // The default signal is SIGTERM, as the failure text says.
    run.request_quit();
    auto status = run.wait_for_exit(30s);
    ASSERT_TRUE(status) << "the launcher did not end after SIGTERM";
    // The code is an optional, so a launcher that a signal ended has no code and fails this
    // comparison too.
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
}

// Each test in it runs once with the server as a Python environment and once as a standalone
// program.
class LauncherForms : public ::testing::TestWithParam<ServerForm> {};

TEST_P(LauncherForms, page_commands_get_their_exact_answers_and_every_server_stops_at_quit) {
    REQUIRE_DISPLAY();
    // commands.html runs the page's command script and writes the "commands" report read below.
    LauncherInstall install(GetParam(), "commands.html");
    LauncherRun run(install);
    const std::uint16_t first = wait_for_window(run);
    ASSERT_NE(first, 0);

    // Progress lines: each once, in order, and the window's address without a trailing slash.
    const std::string err = run.stderr_text();
    const std::string ready = "UI server ready on port " + std::to_string(first);
    const std::string created = "Window created for http://127.0.0.1:" + std::to_string(first);
    // Exactly one of each line: a second server ready line would mean the first server was started
    // twice.
    EXPECT_EQ(count_lines_starting(err, "UI server ready on port "), 1u) << err;
    EXPECT_EQ(count_lines_starting(err, "Window created for "), 1u) << err;
    // The two lines must be next to each other, and the newline right after the port shows the
    // address ends there, with no trailing slash.
    EXPECT_THAT(err, ::testing::HasSubstr(ready + "\n" + created + "\n"));
    // The first server is searched for from kFirstPort upwards, so it can never be below it.
    EXPECT_GE(first, kFirstPort);

    // The window: title, the size rule's size for this screen, centred, and a picture of it.
    auto windows = windows_of(run.pid(), "Tarnwick");
    ASSERT_EQ(windows.size(), 1u) << "expected one visible window titled Tarnwick";
    const auto [screen_w, screen_h] = screen_size();
    // The window's inner size on the screens the suite runs on: the test run's 1920x1080 (92% of it
    // is above the 1400x900 cap) and xvfb-run's default 640x480 (below the 900x560 floor: the whole screen).
    const struct {
        int screen_w, screen_h, width, height;
    } sizes[] = {{1920, 1080, 1400, 900}, {640, 480, 640, 480}};
    const auto* expected = std::find_if(std::begin(sizes), std::end(sizes), [&](const auto& s) {
        return s.screen_w == screen_w && s.screen_h == screen_h;
    });
    // A screen size missing from the table fails the test instead of guessing a size.
    ASSERT_NE(expected, std::end(sizes)) << "no window size written for a " << screen_w << "x" << screen_h << " screen";
    EXPECT_EQ(windows[0].width, expected->width);
    EXPECT_EQ(windows[0].height, expected->height);
    // Centred within 1 pixel, which covers integer division: on 1920x1080, x is (1920 - 1400) / 2
    // = 260 and y is (1080 - 900) / 2 = 90.
    EXPECT_NEAR(windows[0].x, (screen_w - windows[0].width) / 2, 1);
    EXPECT_NEAR(windows[0].y, (screen_h - windows[0].height) / 2, 1);

    auto report = install.wait_for_report("commands", kStartLimit);
    ASSERT_TRUE(report) << "the page sent no report; standard error:\n" << run.stderr_text();
    // A top-level "error" means the page's script stopped before it finished its steps.
    ASSERT_FALSE(report->contains("error")) << report->dump(2);
    std::map<std::string, json> answers;
    // Keyed by label, so the checks below do not depend on the order in which the page ran its
    // steps.
    for (const auto& step : (*report)["steps"]) answers[step["label"]] = step;
    // std::map::operator[] inserts a null entry for a label the page never reported, so a missing
    // step shows up as a failed comparison.
    auto answer = [&](const std::string& label) -> const json& { return answers[label]; };
    const std::string binary = install.server_program().string();
    const auto form_name = GetParam() == ServerForm::standalone ? "standalone" : "python";
    EXPECT_TRUE(screenshot(windows[0].id, std::string("e2e-main-window-") + form_name)) << "screenshot failed";

    // Starting servers: increasing ports, the exact object, and the character reaching the server.
    std::vector<std::uint16_t> spawned;
    // The four successful spawns, in the page's order; spawned[i] below is the port of the i-th
    // label here.
    for (const char* label : {"spawn-no-args", "spawn-character", "spawn-null-character", "spawn-empty-character"}) {
        SCOPED_TRACE(label);
        const json& a = answer(label);
        ASSERT_EQ(a["ok"], true) << a.dump();
        const auto port = a["value"]["port"].get<std::uint16_t>();
        // Both sides go through parse and dump, so the comparison is of content and not of
        // spacing: exactly the keys port and url, with url on localhost even though the window
        // uses 127.0.0.1.
        EXPECT_EQ(a["value"].dump(), json::parse(R"({"port":)" + std::to_string(port) + R"(,"url":"http://localhost:)" +
                                                 std::to_string(port) + R"("})")
                                         .dump());
        // Each port is above the one before it, and the first spawn is above the first server's
        // port, e.g. 8100 then 8101, 8102, 8103, 8104.
        EXPECT_GT(port, spawned.empty() ? first : spawned.back());
        spawned.push_back(port);
    }
    // The pairs are indexes into spawned and the character the server should have received: none
    // for no arguments or null, and the empty string kept as a real value.
    const std::pair<std::size_t, json> expected_characters[] = {
        {0, nullptr}, {1, "Ada \"the first\" Lovelace"}, {2, nullptr}, {3, ""}};
    for (const auto& [index, character] : expected_characters) {
        SCOPED_TRACE(index);
        auto record = install.server_record(spawned[index]);
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["character"], character);
        const json& argv = (*record)["argv"];
        // A null character leaves out "-c" entirely, while the empty string is still passed as
        // "-c" "".
        const json expected_argv = character.is_null()
                                       ? json{"--port", std::to_string(spawned[index])}
                                       : json{"--port", std::to_string(spawned[index]), "-c", character};
        EXPECT_EQ(argv, expected_argv);
    }
    const json& exits = answer("spawn-exits-at-start");
    ASSERT_EQ(exits["ok"], false) << exits.dump();
    // The launcher's message is the only place that carries the port the exiting server was given.
    const std::uint16_t exited_port = port_from(exits["value"].get<std::string>());
    // That server still took the next port in the search, after the four successful spawns.
    EXPECT_GT(exited_port, spawned.back());
    // Code 3 is the exit code the fixture server uses for this spawn.
    EXPECT_EQ(exits["value"], exited_text(exited_port, 3, binary));

    // The exited server's port is in every list after the spawns, so the list keeps a server that
    // ended at start.
    std::set<std::uint16_t> all = {first, exited_port};
    all.insert(spawned.begin(), spawned.end());
    EXPECT_EQ(answer("list-initial")["value"], json::array({first}));
    EXPECT_EQ(port_set(answer("list-after-spawns")["value"]), all);
    // Only the "kill-spawned" step removes a port; list-final equals list-after-kill, so the later
    // kill steps leave the list unchanged.
    all.erase(spawned[0]);
    EXPECT_EQ(port_set(answer("list-after-kill")["value"]), all);
    EXPECT_EQ(port_set(answer("list-final")["value"]), all);

    // Every other answer, exactly.
    const std::string prefix = "invalid args `port` for command `kill_server`: ";
    // Label to the whole expected answer; the unknown-command cases show that names are matched
    // exactly, with no folding of case, trimming of blanks or prefix matching.
    const std::pair<const char*, json> exact[] = {
        {"binary-path", {{"ok", true}, {"value", binary}}},
        {"binary-path-again", {{"ok", true}, {"value", binary}}},
        {"kill-spawned", {{"ok", true}, {"value", nullptr}}},
        {"kill-unrecorded", {{"ok", true}, {"value", nullptr}}},
        {"kill-highest", {{"ok", true}, {"value", nullptr}}},
        {"kill-empty-args", {{"ok", false}, {"value", prefix + "command kill_server missing required key port"}}},
        {"kill-capital-key", {{"ok", false}, {"value", prefix + "command kill_server missing required key port"}}},
        {"kill-string-port", {{"ok", false}, {"value", prefix + "invalid type: string \"8100\", expected u16"}}},
        {"kill-too-large", {{"ok", false}, {"value", prefix + "invalid value: integer `65536`, expected u16"}}},
        {"kill-negative", {{"ok", false}, {"value", prefix + "invalid value: integer `-1`, expected u16"}}},
        {"kill-fraction", {{"ok", false}, {"value", prefix + "invalid type: floating point `8100.5`, expected u16"}}},
        {"kill-null", {{"ok", false}, {"value", prefix + "invalid type: null, expected u16"}}},
        {"kill-boolean", {{"ok", false}, {"value", prefix + "invalid type: boolean `true`, expected u16"}}},
        {"kill-sequence", {{"ok", false}, {"value", prefix + "invalid type: sequence, expected u16"}}},
        {"kill-map", {{"ok", false}, {"value", prefix + "invalid type: map, expected u16"}}},
        {"kill-bytes",
         {{"ok", false},
          {"value",
           prefix + "command kill_server expected a value for key port but the IPC call used a bytes payload"}}},
        {"spawn-number-character",
         {{"ok", false},
          {"value",
           "invalid args `character` for command `spawn_server`: invalid type: integer `5`, expected a string"}}},
        {"spawn-boolean-character",
         {{"ok", false},
          {"value",
           "invalid args `character` for command `spawn_server`: invalid type: boolean `false`, expected a string"}}},
        {"spawn-bytes",
         {{"ok", false},
          {"value",
           "invalid args `character` for command `spawn_server`: command spawn_server expected a value for "
           "key character but the IPC call used a bytes payload"}}},
        {"list-bytes", {{"ok", true}, {"value", answer("list-after-kill")["value"]}}},
        {"unknown-case", {{"ok", false}, {"value", "Command Spawn_server not found"}}},
        {"unknown-trailing-blank", {{"ok", false}, {"value", "Command list_servers  not found"}}},
        {"unknown-prefix", {{"ok", false}, {"value", "Command spawn not found"}}},
        {"unknown-empty", {{"ok", false}, {"value", "Command  not found"}}},
    };
    // ok and value are compared on their own, so any extra key in a step, such as its label, does
    // not matter.
    for (const auto& [label, expected] : exact) {
        SCOPED_TRACE(label);
        const json& a = answer(label);
        EXPECT_EQ(a["ok"], expected["ok"]);
        EXPECT_EQ(a["value"], expected["value"]);
    }

    // The killed server is gone at once; the others until the launcher quits.
    auto pid_of = [&](std::uint16_t port) {
        // A port with no server record gives pid 0.
        return install.server_record(port).value_or(json{{"pid", 0}})["pid"].get<std::int64_t>();
    };
    // The killed server is already gone at this point, while the launcher is still running.
    EXPECT_FALSE(testing::process_alive(pid_of(spawned[0])));
    std::set<std::uint16_t> running = all;
    // The server that exited at start has nothing left to stop, so only the others are checked.
    running.erase(exited_port);
    for (std::uint16_t port : running) EXPECT_TRUE(testing::process_alive(pid_of(port))) << port;

    quit_and_expect_clean_exit(run);
    // After the launcher's clean exit, every server it left running is gone and its port is free
    // again.
    for (std::uint16_t port : running) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(testing::process_alive(pid_of(port)));
        EXPECT_FALSE(port_in_use(port));
    }
}

INSTANTIATE_TEST_SUITE_P(server_forms, LauncherForms,
                         ::testing::Values(ServerForm::python_venv, ServerForm::standalone), [](const auto& info) {
                             // gtest allows only letters, digits and underscores in parameter
                             // names, hence python_venv and not "python venv".
                             return info.param == ServerForm::standalone ? "standalone" : "python_venv";
                         });

// acl.html reports one step per command: plugin commands must be refused, while the launcher's own
// list_servers still answers with just the first server's port.
TEST(launcher, the_windows_own_page_is_refused_plugin_commands_but_keeps_its_own) {
    REQUIRE_DISPLAY();
    LauncherInstall install(ServerForm::python_venv, "acl.html");
    LauncherRun run(install);
    const std::uint16_t first = wait_for_window(run);
    ASSERT_NE(first, 0);
    auto report = install.wait_for_report("acl", kStartLimit);
    ASSERT_TRUE(report) << run.stderr_text();
    // The first port is spliced into the raw JSON between its two halves.
    const json expected = json::parse(R"([
        {"command": "plugin:window|title", "ok": false, "value": "Command plugin:window|title not allowed by ACL"},
        {"command": "plugin:updater|check", "ok": false, "value": "Command plugin:updater|check not allowed by ACL"},
        {"command": "plugin:updater|download_and_install", "ok": false,
         "value": "Command plugin:updater|download_and_install not allowed by ACL"},
        {"command": "list_servers", "ok": true, "value": [)" +
                                      std::to_string(first) + R"(]}
    ])");
    EXPECT_EQ((*report)["steps"], expected);
    quit_and_expect_clean_exit(run);
}

// Whether a socket listens on the loopback address at the port.
bool listening(const std::string& address, std::uint16_t port) {
    auto holders = platform::tcp_port_holders(address, port);
    // False both when the holders cannot be read and when nobody holds the port.
    return holders && !holders->empty();
}

// Starts the fixture server of another program's install on the address and port, as that program would.
std::expected<platform::ChildProcess, std::string> start_stranger(const LauncherInstall& stranger,
                                                                  const std::string& address, std::uint16_t port) {
    // The address reaches the fixture through its install's control folder, and the command line
    // carries only the port.
    testing::write_file(stranger.control() / "listen-host", address);
    platform::Command command;
    command.program = stranger.server_program().string();
    command.args = {"--port", std::to_string(port)};
    return platform::spawn(command);
}

// Another program held the front-end port before the launcher started, on either loopback address (the
// web view tries `localhost` on ::1 first): the window's page leaves for it, and that program's page gets
// neither grants nor the launcher's own commands.
class FrontEndStranger : public ::testing::TestWithParam<const char*> {};

TEST_P(FrontEndStranger, a_program_on_the_front_end_port_before_start_gets_no_grants_and_no_own_commands) {
    REQUIRE_DISPLAY();
    const std::string address = GetParam();
    // Skipped rather than failed: the case needs a ::1 the machine may not have, and it needs
    // kFirstPort free so the other program can take it.
    if (address == "::1" && !testing::have_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    if (port_in_use(kFirstPort)) GTEST_SKIP() << "port " << kFirstPort << " is taken on this machine";
    // A separate install, with its own control folder and its own reports, separate from the
    // launcher's.
    LauncherInstall stranger(ServerForm::standalone, "stranger.html");
    auto other = start_stranger(stranger, address, kFirstPort);
    ASSERT_TRUE(other) << other.error();
    // The other program must already be listening before the launcher starts, so that it really
    // was on the port first.
    ASSERT_TRUE(testing::wait_until([&] { return listening(address, kFirstPort); }))
        << "the other program never listened on " << kFirstPort;

    LauncherInstall install(ServerForm::python_venv, "visit.html");
    LauncherRun run(install);
    const std::uint16_t first = wait_for_window(run);
    // With kFirstPort taken, the search moves the first server above it.
    EXPECT_GT(first, kFirstPort);
    // The report comes from the other program's page, so the window's page left for it; every
    // command it tries, the launcher's own included, is refused.
    auto report = stranger.wait_for_report("stranger", kStartLimit);
    ASSERT_TRUE(report) << run.stderr_text();
    const json expected = json::parse(R"([
        {"command": "plugin:window|title", "ok": false, "value": "Command plugin:window|title not allowed by ACL"},
        {"command": "list_servers", "ok": false, "value": "Command list_servers not allowed by ACL"},
        {"command": "spawn_server", "ok": false, "value": "Command spawn_server not allowed by ACL"}
    ])");
    EXPECT_EQ((*report)["steps"], expected);
    // Only the launcher's first server has a record: the other page's spawn_server started
    // nothing.
    EXPECT_EQ(install.server_records().size(), 1u) << "a server was started for the other program's page";
    quit_and_expect_clean_exit(run);
    (void)other->kill();
    (void)other->wait();
}

// The parameter names must be identifiers, so the addresses become "ipv4" and "ipv6".
INSTANTIATE_TEST_SUITE_P(loopback, FrontEndStranger, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param) == "::1" ? "ipv6" : "ipv4"; });

// Once a server of ours is ready, no other program can serve its `localhost` address on ::1: the
// window's page follows that address and reaches our server, with its commands.
TEST(launcher, no_other_program_can_serve_a_ready_servers_localhost_address) {
    REQUIRE_DISPLAY();
    if (!testing::have_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    LauncherInstall install(ServerForm::python_venv, "localhost.html");
    LauncherRun run(install);
    const std::uint16_t first = wait_for_window(run);
    ASSERT_NE(first, 0);

    LauncherInstall stranger(ServerForm::standalone, "stranger.html");
    // The other program tries to serve the launcher's first port on ::1 while the launcher's
    // server is already ready on it.
    auto other = start_stranger(stranger, "::1", first);
    ASSERT_TRUE(other) << other.error();
    // try_wait returns a value once the process has ended, so this waits for the other program to
    // give up on the port.
    const auto ended = testing::wait_until([&] {
        auto status = other->try_wait();
        return status && status->has_value();
    });
    // Killed here so a program that did get the port does not outlive the failed test.
    if (!ended) (void)other->kill();
    ASSERT_TRUE(ended) << "another program got [::1]:" << first;

    // The empty gate file is written only once the other program has ended.
    testing::write_file(install.control() / "gate", "");
    auto report = install.wait_for_report("localhost", kStartLimit);
    ASSERT_TRUE(report) << run.stderr_text();
    // The page followed localhost, with its trailing slash, and got the launcher's list_servers
    // with only the first server in it.
    EXPECT_EQ((*report)["href"], "http://localhost:" + std::to_string(first) + "/");
    EXPECT_EQ((*report)["steps"], json::parse(R"([{"command": "list_servers", "ok": true, "value": [)" +
                                              std::to_string(first) + "]}]"));
    // The other program's page never ran, so nothing from it was served to the window.
    EXPECT_FALSE(stranger.wait_for_report("stranger", 1s));
    quit_and_expect_clean_exit(run);
}

TEST(launcher, without_a_server_program_start_up_ends_with_101_and_the_lookup_error) {
    // With no server program, start-up fails before a window exists, so this test needs no
    // display.
    LauncherInstall install(ServerForm::none, "");
    LauncherRun run(install);
    auto status = run.wait_for_exit(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(101));
    const std::string err = run.stderr_text();
    // The whole lookup error, in quotes, names every place the lookup tried, in the order it tried
    // them.
    EXPECT_THAT(err, ::testing::HasSubstr(
                         "Could not find the Tarnwick server: \"No server/bin/python3 beside the executable. Could not "
                         "find the tarnwick-server sidecar. Looked next to the executable, in binaries/ and dist/ "
                         "relative to the working directory, and in ~/.tarnwick/.\"\n"));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("UI server ready")));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Window created")));
    // No servers folder means no server was ever started.
    EXPECT_FALSE(std::filesystem::exists(install.control() / "servers"));
}

TEST(launcher, a_first_server_that_exits_at_start_ends_start_up_with_the_hooks_text) {
    REQUIRE_DISPLAY();
    LauncherInstall install(ServerForm::python_venv, "commands.html");
    // The first server exits with 7, which must appear in the setup hook's text and must not
    // become the launcher's own code (101).
    install.make_first_server_exit(7);
    LauncherRun run(install);
    auto status = run.wait_for_exit(kStartLimit);
    ASSERT_TRUE(status) << run.stderr_text();
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(101));
    const auto records = install.server_records();
    ASSERT_EQ(records.size(), 1u);
    const std::string err = run.stderr_text();
    // records[0].first is the port of the one server started, which goes into the exited-server
    // text.
    EXPECT_THAT(err, ::testing::HasSubstr("Failed to setup app: error encountered during setup hook: " +
                                          exited_text(records[0].first, 7, install.server_program()) + "\n"));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("UI server ready")));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Window created")));
    // Start-up failed inside the setup hook, so no window was ever created.
    EXPECT_TRUE(windows_of(run.pid(), "Tarnwick").empty());
}

// Runs one after the other on one install, with standard streams closed and each quit signal. Every
// run finds port 8100 free although the run before left its connections there in TIME_WAIT, so the
// page keeps its origin, and with it what it stored, in the per-user folder named after the identifier.
TEST(launcher, closed_streams_and_every_quit_signal_end_cleanly_and_each_relaunch_keeps_port_8100) {
    REQUIRE_DISPLAY();
    LauncherInstall install(ServerForm::python_venv, "storage.html");
    // redirects are shell redirections that close standard input, output and error, one at a time
    // and all together; signal is the quit signal passed to request_quit.
    struct Case {
        const char* redirects;
        const char* signal;
    } cases[] = {
        {"", "-TERM"}, {"0<&-", "-TERM"}, {"1>&-", "-TERM"}, {"2>&-", "-TERM"}, {"0<&- 1>&- 2>&-", "-TERM"},
        {"", "-HUP"},  {"", "-INT"},
    };
    // Counts the page loads, so each run knows how many visits the stored value must show.
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.redirects) + " " + c.signal);
        // Cleared before each run, so the records and the report seen below come only from this
        // run.
        std::filesystem::remove_all(install.control() / "servers");
        std::filesystem::remove_all(install.control() / "reports");
        LauncherRun run(install, c.redirects);
        const auto stored = install.wait_for_report("stored", kStartLimit);
        ASSERT_TRUE(stored) << "the page never loaded; standard error:\n" << run.stderr_text();
        ++runs;
        // The stored visit count grows by one each run, e.g. "3" on the third, which holds only if
        // the origin, and with it the port, stayed the same.
        EXPECT_EQ((*stored)["visits"], std::to_string(runs)) << "the page lost what it stored";
        const auto records = install.server_records();
        ASSERT_EQ(records.size(), 1u);
        // Port 8100 on every run, although the run before just left its connections in TIME_WAIT.
        EXPECT_EQ(records[0].first, kFirstPort);

        run.request_quit(c.signal);
        const auto status = run.wait_for_exit(30s);
        ASSERT_TRUE(status) << "the launcher did not end after " << c.signal;
        EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
        // The run's only server ended along with the launcher, whatever the signal or closed
        // stream.
        EXPECT_FALSE(testing::process_alive(records[0].second["pid"].get<std::int64_t>()));
    }
    const auto home = install.root() / "home";
    // The data and cache folders are named after the identifier org.tarnwick.app, and none is made
    // under the bare name.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".local/share/org.tarnwick.app"));
    EXPECT_TRUE(std::filesystem::is_directory(home / ".cache/org.tarnwick.app"));
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/tarnwick"));
    EXPECT_FALSE(std::filesystem::exists(home / ".cache/tarnwick"));
}

// A launcher that is killed or crashes cannot stop its servers itself: they, and the children they
// started, are still gone within 1 s, so the next run gets port 8100 (and the page its storage) again.
TEST(launcher, a_killed_or_crashed_launcher_leaves_no_server_behind_and_the_next_run_gets_port_8100) {
    REQUIRE_DISPLAY();
    // grandchildren.html starts three servers, and each of them starts a child of its own.
    LauncherInstall install(ServerForm::python_venv, "grandchildren.html");
    for (const char* signal : {"-KILL", "-ABRT"}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(install.control() / "servers");
        std::filesystem::remove_all(install.control() / "reports");
        LauncherRun run(install);
        const auto spawned = install.wait_for_report("spawned", kStartLimit);
        ASSERT_TRUE(spawned) << run.stderr_text();
        const auto records = install.server_records();
        // The first server and the page's three.
        ASSERT_EQ(records.size(), 4u) << spawned->dump();
        EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) { return r.first == kFirstPort; }));
        std::vector<std::int64_t> pids;
        for (const auto& [port, record] : records) {
            pids.push_back(record["pid"].get<std::int64_t>());
            if (record.contains("grandchild")) pids.push_back(record["grandchild"].get<std::int64_t>());
        }
        // Four servers plus the three grandchildren the records name: 4 + 3 = 7.
        ASSERT_EQ(pids.size(), 7u);
        testing::FailureCleanup cleanup;
        // Every pid is handed to the cleanup before any ASSERT below can end the test early.
        for (auto pid : pids) cleanup.add(pid);
        for (auto pid : pids) ASSERT_TRUE(testing::process_alive(pid)) << pid;

        run.request_quit(signal);
        const auto status = run.wait_for_exit(10s);
        ASSERT_TRUE(status);
        // Killed by the signal itself, with no exit code, so the launcher's own shutdown never
        // ran.
        EXPECT_TRUE(status->signal()) << run.stderr_text();
        // Time is measured from the moment the exit was seen, so the 1 s limit covers only how
        // long the servers took to go.
        const auto ended = std::chrono::steady_clock::now();
        testing::wait_until(
            [&] { return std::none_of(pids.begin(), pids.end(), [](auto pid) { return testing::process_alive(pid); }); },
            1000ms);
        EXPECT_LE(std::chrono::steady_clock::now() - ended, 1000ms);
        for (auto pid : pids) EXPECT_FALSE(testing::process_alive(pid)) << pid << " outlived the launcher";
    }
    // The next run finds port 8100 free again.
    std::filesystem::remove_all(install.control() / "servers");
    LauncherRun next(install);
    // The next run's window is on kFirstPort, so none of the killed processes still holds it.
    EXPECT_EQ(wait_for_window(next), kFirstPort) << next.stderr_text();
    quit_and_expect_clean_exit(next);
}

// The quit request's limit is 5 s; the rest is margin for a loaded machine. Before, these runs took
// from 15 s to the readiness wait's 60 s.
constexpr auto kQuitLimit = 10s;

TEST(launcher, a_quit_request_ends_the_launcher_while_a_dialog_of_the_page_is_open) {
    REQUIRE_DISPLAY();
    // print.html reports "printing" and then opens the page's print dialog.
    LauncherInstall install(ServerForm::python_venv, "print.html");
    LauncherRun run(install);
    ASSERT_TRUE(install.wait_for_report("printing", kStartLimit)) << run.stderr_text();
    // The dialog's own window, titled Print, is the sign that the dialog is really open.
    ASSERT_TRUE(testing::wait_until([&] { return !windows_of(run.pid(), "Print").empty(); }, 30s))
        << "the print dialog never opened";
    const auto records = install.server_records();
    ASSERT_EQ(records.size(), 1u);

    run.request_quit();
    // The quit request's limit is 5 s, and the rest of kQuitLimit is margin for a loaded machine.
    const auto status = run.wait_for_exit(kQuitLimit);
    ASSERT_TRUE(status) << "the launcher did not end while the dialog was open";
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
    // The only server is stopped as well, even though the quit came while the dialog was open.
    EXPECT_FALSE(testing::process_alive(records[0].second["pid"].get<std::int64_t>()));
}

// Asks the launcher's main window to close as a window manager would.
void request_close(LauncherRun& run) {
    auto windows = windows_of(run.pid(), "Tarnwick");
    // gtest's ASSERT macros return from this void helper only, so after a failure here the caller
    // goes on and fails at its own wait for the exit.
    ASSERT_EQ(windows.size(), 1u) << "no main window to close";
    // The close request goes to the window's id through a separate tool, as a window manager would
    // send it.
    ASSERT_TRUE(run_tool(TARNWICK_CLOSE_REQUEST, {windows[0].id})) << "the close request was not sent";
}

// The print dialog holds the window's input; closing the main window still ends the launcher, also
// when the page opens the dialog again each time it is answered.
TEST(launcher, closing_the_main_window_ends_the_launcher_while_a_dialog_of_the_page_is_open) {
    REQUIRE_DISPLAY();
    // print_loop.html opens the dialog again each time it is answered, so closing it once would
    // not be enough.
    for (const char* page : {"print.html", "print_loop.html"}) {
        SCOPED_TRACE(page);
        LauncherInstall install(ServerForm::python_venv, page);
        LauncherRun run(install);
        ASSERT_TRUE(install.wait_for_report("printing", kStartLimit)) << run.stderr_text();
        ASSERT_TRUE(testing::wait_until([&] { return !windows_of(run.pid(), "Print").empty(); }, 30s))
            << "the print dialog never opened";
        const auto records = install.server_records();
        ASSERT_EQ(records.size(), 1u);

        request_close(run);
        const auto status = run.wait_for_exit(kQuitLimit);
        ASSERT_TRUE(status) << "the launcher did not end when its window was closed under the dialog";
        EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
        EXPECT_FALSE(testing::process_alive(records[0].second["pid"].get<std::int64_t>()));
    }
}

TEST(launcher, a_quit_request_ends_a_server_wait_at_once_and_starts_none_of_the_queued_servers) {
    REQUIRE_DISPLAY();
    // queued.html starts a server that never answers and queues further commands behind its wait.
    LauncherInstall install(ServerForm::python_venv, "queued.html");
    LauncherRun run(install);
    ASSERT_TRUE(install.wait_for_report("queued", kStartLimit)) << run.stderr_text();
    // The first server and the one that never answers, whose wait now holds the event loop.
    ASSERT_TRUE(testing::wait_until([&] { return install.server_records().size() == 2; }, 30s));

    run.request_quit();
    const auto status = run.wait_for_exit(kQuitLimit);
    ASSERT_TRUE(status) << "the launcher did not end during the server's wait";
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
    const auto records = install.server_records();
    // A third record would mean a queued spawn was run after the quit request.
    EXPECT_EQ(records.size(), 2u) << "a queued command was run after the quit request";
    for (const auto& [port, record] : records) {
        EXPECT_FALSE(testing::process_alive(record["pid"].get<std::int64_t>())) << port;
    }
}

// A display server that ends under the launcher (a log-out, a crash) takes the window with it: the
// launcher ends with the display-lost code, and every server it started, the page's too, is stopped.
TEST(launcher, losing_the_display_stops_every_server_and_ends_with_code_1) {
    // The launcher gets an Xvfb display of this test's own, which the test can end without ending
    // the suite's display.
    PrivateDisplay display;
    // An empty name means Xvfb could not start, so the test is skipped.
    if (display.name().empty()) GTEST_SKIP() << "Xvfb could not start a display of the test's own";
    LauncherInstall install(ServerForm::python_venv, "spawned.html");
    // No redirects; the private display is the launcher's DISPLAY.
    LauncherRun run(install, "", display.name());
    auto report = install.wait_for_report("spawned", kStartLimit);
    ASSERT_TRUE(report) << run.stderr_text();
    const auto records = install.server_records();
    // The first server and the page's two.
    ASSERT_EQ(records.size(), 3u);

    display.kill();
    const auto status = run.wait_for_exit(kQuitLimit);
    ASSERT_TRUE(status) << "the launcher did not end after its display was lost";
    // Code 1 is the display-lost code, not the 0 of a clean quit or the 101 of a failed start-up.
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(1)) << run.stderr_text();
    EXPECT_THAT(
        run.stderr_text(),
        ::testing::HasSubstr("Lost the connection to the display: the servers are stopped and the launcher ends\n"));
    for (const auto& [port, record] : records) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(testing::process_alive(record["pid"].get<std::int64_t>()));
        // Each server's port is free as well, not only its process gone.
        EXPECT_FALSE(port_in_use(port));
    }
}

// The window's close button works as a quit signal does while the page's commands wait behind a
// server that never answers: the wait ends, none of the queued servers starts, every server stops.
TEST(launcher, closing_the_main_window_ends_a_server_wait_at_once_and_starts_none_of_the_queued_servers) {
    REQUIRE_DISPLAY();
    LauncherInstall install(ServerForm::python_venv, "queued.html");
    LauncherRun run(install);
    ASSERT_TRUE(install.wait_for_report("queued", kStartLimit)) << run.stderr_text();
    // The close request comes while the launcher is waiting for the second server, which never
    // answers.
    ASSERT_TRUE(testing::wait_until([&] { return install.server_records().size() == 2; }, 30s));
    std::this_thread::sleep_for(2s);

    request_close(run);
    const auto status = run.wait_for_exit(kQuitLimit);
    ASSERT_TRUE(status) << "the launcher did not end when its window was closed during the server's wait";
    EXPECT_EQ(status->code(), std::optional<std::uint32_t>(0)) << run.stderr_text();
    const auto records = install.server_records();
    // A third record would mean a queued spawn was run after the close request.
    EXPECT_EQ(records.size(), 2u) << "a queued command was run after the close request";
    for (const auto& [port, record] : records) {
        EXPECT_FALSE(testing::process_alive(record["pid"].get<std::int64_t>())) << port;
    }
}

TEST(demo_server, installs_beside_the_launcher_in_both_forms_and_serves_its_page) {
    // The demo installer from the source tree installs into each form in turn, in a fresh install
    // with no server.
    const std::filesystem::path installer = std::filesystem::path(TARNWICK_SOURCE_DIR) / "demo" / "install.py";
    for (const bool standalone : {false, true}) {
        SCOPED_TRACE(standalone ? "standalone" : "python");
        LauncherInstall install(ServerForm::none, "");
        std::vector<std::string> args{installer.string(), install.root().string()};
        if (standalone) args.push_back("--standalone");
        // It runs as python3 install.py with the install's root, plus --standalone for the program
        // form.
        ASSERT_TRUE(run_tool(testing::python3().string(), args));
        const auto program =
            standalone ? install.root() / "tarnwick-server" : install.root() / "server" / "bin" / "python3";

        // Started as the launcher starts it, with a character that needs escaping in the page.
        const std::uint16_t port = testing::free_port_run(1);
        platform::Command command;
        command.program = program;
        // In the Python form, -I runs the interpreter isolated from the user's environment and
        // site folder, and -B writes no bytecode files.
        if (!standalone) command.args = {"-I", "-B", "-m", "tarnwick.web.server"};
        command.args.insert(command.args.end(), {"--port", std::to_string(port), "-c", "Ada <b>"});
        // A cleared environment with only PATH, so the server needs nothing from the test's own
        // environment.
        command.clear_env = true;
        command.env = {{"PATH", "/usr/bin:/bin"}};
        auto server = platform::spawn(command);
        ASSERT_TRUE(server) << server.error();
        EXPECT_TRUE(testing::wait_until([&] { return port_in_use(port); }));
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // curl -sf fails on an HTTP error status, so a page that failed to load gives no value
        // here.
        const auto page = run_tool("curl", {"-sf", base + "/"});
        const auto status = run_tool("curl", {"-sf", base + "/status.json"});
        (void)server->kill();
        (void)server->wait();
        ASSERT_TRUE(page && status);
        // The page must show the character with its markup escaped, while status.json below
        // returns it as it was given.
        EXPECT_THAT(*page, ::testing::HasSubstr("Ada &lt;b&gt;"));
        // The page must include the page script that the launcher's commands are called through.
        EXPECT_THAT(*page, ::testing::HasSubstr("window.tarnwick"));
        // status.json reports the port and the character the server was started with, with "<b>"
        // left as given.
        EXPECT_EQ(json::parse(*status),
                  json::parse(R"({"port":)" + std::to_string(port) + R"(,"character":"Ada <b>"})"));
    }
}

TEST(demo_server, is_what_the_launcher_shows_when_installed_beside_it) {
    REQUIRE_DISPLAY();
    // The install starts with no server; the demo installer then puts its Python form beside the
    // launcher.
    LauncherInstall install(ServerForm::none, "");
    const std::filesystem::path installer = std::filesystem::path(TARNWICK_SOURCE_DIR) / "demo" / "install.py";
    ASSERT_TRUE(run_tool(testing::python3().string(), {installer.string(), install.root().string()}));
    LauncherRun run(install);
    // The launcher found the demo server by itself and opened its window.
    ASSERT_NE(wait_for_window(run), 0);
    auto windows = windows_of(run.pid(), "Tarnwick");
    ASSERT_EQ(windows.size(), 1u);
    // The screenshot shows the demo page was drawn in the window.
    EXPECT_TRUE(screenshot(windows[0].id, "e2e-demo-window")) << "the demo page never drew";
    quit_and_expect_clean_exit(run);
}

}  // namespace
}  // namespace tarnwick::e2e
