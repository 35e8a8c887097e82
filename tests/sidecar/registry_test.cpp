/*
 * Tests SidecarManager::spawn and its port search. Ports come from a range starting at first_port,
 * and next_port moves forward. A port that another program holds is skipped with one stderr line,
 * and a tested port is used up by the spawn whether the start succeeds or fails. The port is not
 * used up when no socket can be opened to test it, and once the range is exhausted spawn keeps
 * failing without probing. Servers receive the optional character as a -c argument and an
 * environment built from the PASSTHROUGH_ENV names, read at each spawn; the fixture writes argv
 * and env to a JSON report that the tests read back.
 */
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "sidecar/passthrough_env.hpp"
#include "sidecar/port_search.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "tests/support/sidecar_fixture.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::fixture_spec;
using testing::free_range;
using testing::TempDir;

// The exact stderr line for one skipped port; tests compare captured stderr with these lines
// joined in port order.
std::string skip_line(std::uint16_t port) {
    return "Port " + std::to_string(port) + " is in use by another process \u2014 skipping\n";
}

TEST(SidecarSpawn, ports_are_handed_out_in_order_and_never_twice) {
    auto options = free_range(3);
    const auto base = options.first_port;
    SidecarManager manager(fixture_spec({"--never-listen"}), options);
    EXPECT_EQ(manager.next_port(), base);
    auto first = manager.spawn(std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, base);
    // kill drops the port from ports(), yet the next spawn moves on to base + 1 rather than taking
    // it again.
    manager.kill(*first);
    auto second = manager.spawn(std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, base + 1) << "a stopped server's port is not handed out again";
    EXPECT_EQ(manager.next_port(), base + 2);
    EXPECT_EQ(manager.ports(), std::vector<std::uint16_t>{*second});
}

TEST(SidecarSpawn, taken_ports_are_skipped_with_one_line_each) {
    auto options = free_range(4);
    const auto base = options.first_port;
    // Three ways another program can occupy a port: listening on loopback, listening on the IPv4
    // wildcard, and bound without listening; each must be skipped.
    auto listening = platform::tcp_listen("127.0.0.1", base);
    auto listening_everywhere = platform::tcp_listen("0.0.0.0", static_cast<std::uint16_t>(base + 1));
    auto bound_only = testing::tcp_bind("127.0.0.1", static_cast<std::uint16_t>(base + 2));
    ASSERT_TRUE(listening && listening_everywhere && bound_only);
    SidecarManager manager(fixture_spec({"--never-listen"}), options);

    ::testing::internal::CaptureStderr();
    auto port = manager.spawn(std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(port) << port.error();
    // The first three ports are held, so the spawn lands on base + 3 after one skip line for each
    // held port, in order.
    EXPECT_EQ(*port, base + 3);
    EXPECT_EQ(err, skip_line(base) + skip_line(static_cast<std::uint16_t>(base + 1)) +
                       skip_line(static_cast<std::uint16_t>(base + 2)));
}

TEST(SidecarSpawn, a_port_taken_only_on_ipv6_loopback_is_skipped_too) {
    REQUIRE_IPV6_LOOPBACK();
    auto options = free_range(3);
    const auto base = options.first_port;
    // The web view tries `localhost` on ::1 first: a program there would answer our server's address.
    auto listening = platform::tcp_take_port("::1", base, platform::PortUse::test);
    // Held on ::1 only, so a search that checked IPv4 alone would treat these ports as free.
    auto bound_only = platform::tcp_take_port("::1", static_cast<std::uint16_t>(base + 1), platform::PortUse::hold);
    ASSERT_TRUE(listening && bound_only);
    SidecarManager manager(fixture_spec({"--never-listen"}), options);

    ::testing::internal::CaptureStderr();
    auto port = manager.spawn(std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(*port, base + 2);
    EXPECT_EQ(err, skip_line(base) + skip_line(static_cast<std::uint16_t>(base + 1)));
}

// A process with every descriptor in use cannot open a socket to test a port: that says nothing about
// the port, so the spawn fails with the cause and the next one, with descriptors free again, gets it.
TEST(SidecarSpawn, running_out_of_descriptors_fails_the_spawn_with_its_cause_and_consumes_no_port) {
    auto options = free_range(3);
    const auto base = options.first_port;
    platform::Command command;
    command.program = "/bin/sh";
    // The shell lowers the open-file limit to 64 and then execs the probe program, which sh
    // receives as $0, passing it the words after it as $@, so the probe runs under that limit.
    command.args = {"-c",
                    "ulimit -n 64 && exec \"$0\" \"$@\"",
                    TARNWICK_EXHAUST_PROBE,
                    testing::python3().string(),
                    std::to_string(base),
                    "3",
                    testing::fixture_server().string(),
                    "--never-listen"};
    auto done = platform::run_to_end(command);
    ASSERT_TRUE(done && done->status.success()) << (done ? done->err : done.error());
    // The probe prints a JSON report: held must be positive, exhausted records the spawn made
    // while descriptors ran out, and freed records the spawn made afterwards, each with its result
    // and next_port.
    const auto report = nlohmann::json::parse(done->out);
    EXPECT_GT(report["held"].get<int>(), 0);
    // With no socket to test base, the spawn fails with the system's error text and next_port
    // stays at base, so the port is not used up.
    EXPECT_EQ(report["exhausted"],
              nlohmann::json({{"ok", false},
                              {"value", "Cannot open a socket to test port " + std::to_string(base) +
                                            ": Too many open files"},
                              {"next_port", base}}));
    EXPECT_EQ(report["freed"], nlohmann::json({{"ok", true}, {"value", base}, {"next_port", base + 1}}));
    // Empty stderr shows the socket failure was not reported as a port in use.
    EXPECT_EQ(done->err, "") << "a port was reported in use";
}

TEST(SidecarSpawn, a_port_left_in_time_wait_by_a_stopped_server_is_free_for_the_next_run) {
    auto options = free_range(2);
    const auto base = options.first_port;
    {
        SidecarManager earlier(fixture_spec({}), options);
        ASSERT_EQ(earlier.spawn(std::nullopt), base);
        ASSERT_TRUE(testing::wait_until([&] { return port_in_use(base); }));
        // The fixture closes each connection first, so the server's side of it lingers in TIME_WAIT.
        platform::Command client;
        client.program = testing::python3();
        client.args = {"-c",
                       "import socket,sys; s=socket.create_connection(('127.0.0.1',int(sys.argv[1]))); "
                       "s.recv(1); s.close()",
                       std::to_string(base)};
        auto done = platform::run_to_end(client);
        ASSERT_TRUE(done && done->status.success()) << (done ? done->err : done.error());
        earlier.kill(base);
    }
    // A plain bind still fails here, yet the spawn below gets base with no skip line, so the port
    // search does not count the lingering connection as taken.
    ASSERT_FALSE(testing::tcp_bind("127.0.0.1", base)) << "the connection should linger in TIME_WAIT";

    SidecarManager next(fixture_spec({"--never-listen"}), options);
    ::testing::internal::CaptureStderr();
    auto port = next.spawn(std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(port, base);
}

TEST(SidecarSpawn, an_exhausted_range_answers_at_once_ever_after) {
    auto options = free_range(2);
    const auto base = options.first_port;
    std::optional<platform::TcpSocket> held[] = {
        *platform::tcp_listen("127.0.0.1", base),
        *platform::tcp_listen("127.0.0.1", static_cast<std::uint16_t>(base + 1))};
    SidecarManager manager(fixture_spec({"--never-listen"}), options);
    // The range from free_range(2) holds base and base + 1, and the text shows it as base to base
    // + 2.
    const std::string expected =
        "No free port in " + std::to_string(base) + "-" + std::to_string(base + 2) + "; close some sessions and retry";

    ::testing::internal::CaptureStderr();
    auto first = manager.spawn(std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              skip_line(base) + skip_line(static_cast<std::uint16_t>(base + 1)));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), expected);
    // next_port stops one past the range and stays there.
    EXPECT_EQ(manager.next_port(), base + 2);

    // Even with the ports free again the search never restarts, and nothing is probed or printed.
    for (auto& socket : held) socket.reset();
    ::testing::internal::CaptureStderr();
    // Passing a character changes nothing: the same text comes back, nothing is probed or printed,
    // and no server is recorded.
    auto again = manager.spawn("character");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), expected);
    EXPECT_TRUE(manager.ports().empty());
}

TEST(SidecarSpawn, a_failed_start_is_reported_and_consumes_its_port) {
    TempDir dir;
    testing::write_file(dir / "not-executable", "#!/bin/sh\n");
    // A folder cannot be executed, so it fails with the same text as the file without execute
    // permission.
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path program;
        std::string error;
    } cases[] = {
        {dir / "missing", "Failed to spawn tarnwick-server: No such file or directory"},
        {dir / "not-executable", "Failed to spawn tarnwick-server: Permission denied"},
        {dir / "folder", "Failed to spawn tarnwick-server: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto options = free_range(2);
        SidecarManager manager(SidecarSpec{c.program, {}}, options);
        for (int i = 0; i < 2; ++i) {
            auto port = manager.spawn(std::nullopt);
            ASSERT_FALSE(port);
            EXPECT_EQ(port.error(), c.error);
            // Each failed attempt moves next_port on by one, so after attempt i it is first_port +
            // i + 1.
            EXPECT_EQ(manager.next_port(), options.first_port + i + 1);
        }
        EXPECT_TRUE(manager.ports().empty());
    }
}

TEST(SidecarSpawn, a_character_with_a_nul_byte_fails_to_spawn_and_starts_nothing) {
    TempDir dir;
    const auto report = dir / "report";
    auto options = free_range(2);
    SidecarManager manager(fixture_spec({"--report", report.string(), "--never-listen"}), options);
    // The length argument keeps the bytes after the first NUL, which building from the bare
    // literal would cut off; 14 also takes in the literal's terminating NUL.
    auto port = manager.spawn(std::string("Ada\0 --port 1", 14));
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(),
              "Failed to spawn tarnwick-server: an argument holds a NUL byte, which cannot be passed to a process");
    EXPECT_TRUE(manager.ports().empty());
    EXPECT_EQ(manager.next_port(), options.first_port + 1) << "the port is consumed like any failed start";
    // No report file means the fixture never ran.
    EXPECT_FALSE(fs::exists(report));
}

TEST(SidecarSpawn, the_character_reaches_the_server_unchanged_as_one_argument) {
    // Values a shell would split, quote, expand or read as options; a matching argv shows that
    // each one arrives as a single argument with no shell in between.
    const std::optional<std::string> characters[] = {
        std::nullopt,      "", "Ada", "two words", "it's \"quoted\"", "-x", "--port", "$(touch x); `id` | *",
        "\u00e9l\u00e8ve",
    };
    for (const auto& character : characters) {
        SCOPED_TRACE(character.value_or("<none>"));
        TempDir dir;
        const auto report = (dir / "report").string();
        auto spec = fixture_spec({"--report", report, "--never-listen"});
        SidecarManager manager(spec, free_range(1));
        auto port = manager.spawn(character);
        ASSERT_TRUE(port) << port.error();

        std::vector<std::string> expected = {spec.program.string()};
        expected.insert(expected.end(), spec.args.begin(), spec.args.end());
        expected.insert(expected.end(), {"--port", std::to_string(*port)});
        // The -c pair is added only when a character is given; an empty string is still passed as
        // its own argument.
        if (character) expected.insert(expected.end(), {"-c", *character});
        EXPECT_EQ(testing::read_report(report)["argv"].get<std::vector<std::string>>(), expected);
    }
}

// Starts each test with every PASSTHROUGH_ENV name unset and puts the saved values back
// afterwards. Temp and TARNWICK_NOT_PASSED are not in that list, so TearDown removes them by name.
class PassthroughEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : PASSTHROUGH_ENV) {
            saved_.emplace_back(name, platform::env_var_os(name));
            testing::remove_env_var(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                testing::set_env_var(name, *value);
            else
                testing::remove_env_var(name);
        }
        testing::remove_env_var("Temp");
        testing::remove_env_var("TARNWICK_NOT_PASSED");
    }

private:
    // Each listed name with its value at SetUp, or nullopt when it was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A set but empty TEMP is kept, TMP holding bytes that are not valid UTF-8 is dropped, and an
// unset APPDATA gives nullopt. Lowercase temp is matched by neither TEMP nor Temp.
TEST_F(PassthroughEnvironment, read_passthrough_var_keeps_set_unicode_values_only) {
    testing::set_env_var("TEMP", "");
    testing::set_env_var("TMP", "\xff\xfe");
    testing::set_env_var("USERNAME", "j\u00f6rg");
    testing::set_env_var("Temp", "wrong case");
    using Pair = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        Pair expected;
    } cases[] = {
        {"TEMP", std::pair<std::string, std::string>{"TEMP", ""}},
        {"TMP", std::nullopt},
        {"USERNAME", std::pair<std::string, std::string>{"USERNAME", "j\u00f6rg"}},
        {"APPDATA", std::nullopt},
        {"temp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_passthrough_var(c.name), c.expected);
    }
}

TEST_F(PassthroughEnvironment, spawned_server_gets_only_the_passthrough_environment_in_order_read_at_each_spawn) {
    TempDir dir;  // before TMP turns unusable
    // The list as transcribed, in its order; TMP is set but not valid Unicode, TEMP is set and empty.
    const char* const names[] = {"PATH",      "SystemRoot",   "windir",      "SystemDrive",
                                 "COMSPEC",   "PATHEXT",      "TEMP",        "TMP",
                                 "APPDATA",   "LOCALAPPDATA", "ProgramData", "USERPROFILE",
                                 "HOMEDRIVE", "HOMEPATH",     "USERNAME",    "NUMBER_OF_PROCESSORS"};
    const std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const char* name : names) testing::set_env_var(name, std::string(name) + " value");
    testing::set_env_var("PATH", path);
    testing::set_env_var("TEMP", "");
    testing::set_env_var("TMP", "\xff\xfe");
    testing::set_env_var("Temp", "wrong case");
    testing::set_env_var("TARNWICK_NOT_PASSED", "1");
    // Builds the environment one spawn must receive: every listed name in list order except TMP,
    // with TEMP empty and USERNAME set to the given value.
    auto expected = [&](const std::string& user) {
        std::vector<std::string> env;
        // Copying each name into a std::string makes == compare text rather than pointers.
        for (const std::string name : names) {
            if (name == "TMP") continue;
            env.push_back(name + "=" +
                          (name == "PATH"       ? path
                           : name == "TEMP"     ? ""
                           : name == "USERNAME" ? user
                                                : name + " value"));
        }
        return env;
    };

    // --report-dir makes each spawn write its report as <port>.json in dir, so the reports of both
    // spawns can be read back.
    SidecarManager manager(fixture_spec({"--report-dir", dir.path().string(), "--never-listen"}), free_range(2));
    // USERNAME changes between the two spawns, and each report must show its own value, so the
    // environment is read at each spawn and not when the manager is built.
    testing::set_env_var("USERNAME", "first");
    auto first = manager.spawn(std::nullopt);
    testing::set_env_var("USERNAME", "second");
    auto second = manager.spawn(std::nullopt);
    ASSERT_TRUE(first && second);

    using Env = std::vector<std::string>;
    EXPECT_EQ(testing::read_report(dir / (std::to_string(*first) + ".json"))["env"].get<Env>(), expected("first"));
    EXPECT_EQ(testing::read_report(dir / (std::to_string(*second) + ".json"))["env"].get<Env>(), expected("second"));
}

}  // namespace
}  // namespace tarnwick
