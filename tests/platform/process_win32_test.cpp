// The Windows process services with a real child program: the command line, the environment block,
// exit codes, termination, the tree stop through the system tool and the installer hand-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/handoff.hpp"
#include "platform/process.hpp"
#include "sidecar/exit_status_text.hpp"
#include "tests/support/test_support.hpp"
#include "updater/installer_args.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::remove_env_var;
using testing::set_env_var;
using testing::TempDir;

const fs::path kChild = TARNWICK_WIN32_CHILD;

Command child(std::vector<std::string> args) {
    Command command;
    command.program = kChild;
    command.args = std::move(args);
    command.no_window = true;
    return command;
}

json output_of(Command command) {
    auto out = run_to_end(std::move(command));
    EXPECT_TRUE(out) << out.error();
    if (!out) return json();
    EXPECT_EQ(out->status, ExitStatus::exited(0)) << out->err;
    return json::parse(out->out);
}

// Wine ships its own small system tools; the one that ends processes knows no tree option.
bool under_wine() { return path_is_file("C:\\windows\\system32\\winecfg.exe"); }

// Sets a variable of the test process for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)), old_(env_var_os(name_)) {
        set_env_var(name_, value);
    }
    ~ScopedEnv() { old_ ? set_env_var(name_, *old_) : remove_env_var(name_); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A child that has fully started: it has written its first heartbeat. (Under Wine, a child terminated
// while it is still starting can live on as a system process that holds the test's output open.)
ChildProcess running_child(const TempDir& dir) {
    const auto beats = dir / "heartbeat.txt";
    auto started = spawn(child({"heartbeat", beats.string()}));
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return fs::exists(beats) && fs::file_size(beats) > 0; }));
    return std::move(*started);
}

// Whether the heartbeat's writer ends soon: it holds its file open while it lives, and a file open
// without shared removal cannot be removed until the process holding it has ended.
bool heartbeat_ends(const fs::path& beats) {
    return tarnwick::testing::wait_until([&] {
        std::error_code open_elsewhere;
        return fs::remove(beats, open_elsewhere);
    });
}

std::vector<json> recorded(const fs::path& file) {
    std::vector<json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
}

TEST(Win32Spawn, arguments_reach_the_child_unchanged_through_the_command_line_rules) {
    const std::vector<std::string> args = {
        "args",
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"",
        "trailing\\",
        "trailing space\\ ",
        "two\\\\",
        "\\\\server\\share\\",
        "a\\\\\"b",
        "tab\there",
        "\xc3\xbcnic\xc3\xb6"
        "de",
        "-c",
        "",
    };
    const json got = output_of(child(args));
    std::vector<std::string> expected = {kChild.string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(got.get<std::vector<std::string>>(), expected);
}

TEST(Win32Spawn, a_cleared_environment_holds_exactly_the_named_variables) {
    ScopedEnv leak("TARNWICK_TEST_LEAK", "from the test");
    Command command = child({"env"});
    command.clear_env = true;
    command.env = {{"TARNWICK_B", "second"},
                   {"TARNWICK_A", "first = with equals"},
                   {"tarnwick_b", "replaced"},
                   {"TARNWICK_EMPTY", ""}};
    const json env = output_of(command);
    EXPECT_EQ(env.value("TARNWICK_A", "?"), "first = with equals");
    // Names match without regard to case: the later setting replaced the earlier one.
    EXPECT_EQ(env.value("tarnwick_b", env.value("TARNWICK_B", "?")), "replaced");
    EXPECT_EQ(env.value("TARNWICK_EMPTY", "?"), "");
    for (const auto& [name, value] : env.items()) {
        if (name.starts_with("TARNWICK_") || name.starts_with("tarnwick_")) continue;
        // The system may add its own (Wine adds its WINE* variables, SystemRoot and SystemDrive);
        // nothing else of the test's own environment may reach the child.
        const bool system_own = name.starts_with("WINE") || name == "SystemRoot" || name == "SystemDrive";
        EXPECT_TRUE(system_own) << name << "=" << value.get<std::string>();
    }
    EXPECT_FALSE(env.contains("TARNWICK_TEST_LEAK"));
}

TEST(Win32Spawn, an_inherited_environment_keeps_the_parents_variables_with_overrides) {
    ScopedEnv kept("TARNWICK_TEST_KEPT", "kept");
    ScopedEnv over("TARNWICK_TEST_OVER", "old");
    Command command = child({"env"});
    command.env = {{"tarnwick_test_over", "new"}};
    const json env = output_of(command);
    EXPECT_EQ(env.value("TARNWICK_TEST_KEPT", "?"), "kept");
    EXPECT_EQ(env.value("tarnwick_test_over", "?"), "new");
    EXPECT_FALSE(env.contains("TARNWICK_TEST_OVER"));
}

TEST(Win32Spawn, a_missing_program_is_the_systems_error_and_a_bare_tool_name_is_searched_in_path) {
    TempDir dir;
    Command absent;
    absent.program = dir / "missing.exe";
    const auto missing = spawn(absent);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());

    fs::create_directory(dir / "bin");
    fs::copy_file(kChild, dir / "bin" / "some-tool.exe");
    ScopedEnv record("TARNWICK_RECORD_FILE", (dir / "record.txt").string());
    Command command;
    command.program = "some-tool";
    command.args = {"found"};
    command.search_path = true;
    command.env = {{"PATH", (dir / "nowhere").string() + ";" + (dir / "bin").string()}};
    auto out = run_to_end(command);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status, ExitStatus::exited(0));
    const auto lines = recorded(dir / "record.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], json({"some-tool", "found"}));
}

TEST(Win32RunToEnd, both_streams_are_captured_in_full_with_empty_input_and_the_status) {
    auto out = run_to_end(child({"streams"}));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->status, ExitStatus::exited(7));
    EXPECT_EQ(out->out, std::string(100000, 'o') + "in=0");
    EXPECT_EQ(out->err, std::string(100000, 'e'));
}

TEST(Win32Exit, codes_come_back_whole_and_large_ones_read_in_hexadecimal) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {{"exit", "0"}, 0, "exit code: 0"},
        {{"exit", "101"}, 101, "exit code: 101"},
        {{"exit", "0xC0000409"}, 0xC0000409u, "exit code: 0xc0000409"},
        {{"crash"}, 0xC0000005u, "exit code: 0xc0000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto started = spawn(child(c.args));
        ASSERT_TRUE(started) << started.error();
        auto status = started->wait();
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(*status, ExitStatus::exited(c.code));
        EXPECT_EQ(exit_status_text(*status), c.text);
        // Polling after the end gives the same status again.
        EXPECT_EQ(started->try_wait().value(), std::optional<ExitStatus>(ExitStatus::exited(c.code)));
    }
}

TEST(Win32Exit, a_running_child_polls_as_running_and_termination_gives_code_one) {
    TempDir dir;
    auto started = std::optional<ChildProcess>(running_child(dir));
    ASSERT_TRUE(started->valid());
    EXPECT_EQ(started->try_wait().value(), std::nullopt);
    ASSERT_TRUE(started->kill());
    EXPECT_EQ(started->wait().value(), ExitStatus::exited(1));
    // Terminating an ended process counts as done.
    EXPECT_TRUE(started->kill());
}

TEST(Win32TreeStop, the_system_folders_tool_runs_with_the_pid_tree_and_force_options_never_a_planted_one) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    fs::copy_file(kChild, dir / "bin" / "taskkill.exe");
    fs::copy_file(kChild, dir / "taskkill.exe");
    ScopedEnv record("TARNWICK_RECORD_FILE", (dir / "record.txt").string());
    auto started = std::optional<ChildProcess>(running_child(dir));
    ASSERT_TRUE(started->valid());

    const auto command = tree_stop_command(started->id());
    ASSERT_TRUE(command);
    const auto system_root = env_var_os("SystemRoot");
    ASSERT_TRUE(system_root);
    EXPECT_TRUE(fs::equivalent(command->program, fs::path(*system_root) / "system32" / "taskkill.exe"))
        << command->program;
    EXPECT_FALSE(command->search_path);
    EXPECT_EQ(command->args, (std::vector<std::string>{"/PID", std::to_string(started->id()), "/T", "/F"}));
    {
        // A recording stand-in both in PATH and in the working folder.
        ScopedEnv path("PATH", (dir / "bin").string());
        const auto previous = fs::current_path();
        fs::current_path(dir.path());
        stop_process_tree(*started);
        fs::current_path(previous);
    }
    EXPECT_TRUE(recorded(dir / "record.txt").empty());
    if (!started->try_wait().value()) {
        ASSERT_TRUE(started->kill());
    }
    EXPECT_EQ(started->wait().value(), ExitStatus::exited(1));
}

TEST(Win32TreeStop, the_direct_child_ends_through_the_tool_or_else_through_termination) {
    TempDir dir;
    auto started = std::optional<ChildProcess>(running_child(dir));
    ASSERT_TRUE(started->valid());
    stop_process_tree(*started);
    // Real Windows ends the tree here; Wine's tool refuses the tree option and stops nothing, so the
    // fallback that the server registry takes after its grace period ends the child.
    if (!started->try_wait().value()) {
        ASSERT_TRUE(started->kill());
    }
    EXPECT_EQ(started->wait().value(), ExitStatus::exited(1));
}

TEST(Win32TreeStop, a_grandchild_ends_with_the_tree) {
    if (under_wine())
        GTEST_SKIP() << "Wine's taskkill has no /T option (it stops nothing and ends with 1); "
                        "this runs on real Windows";
    TempDir dir;
    const auto beats = dir / "heartbeat.txt";
    auto started = spawn(child({"parent", beats.string()}));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return fs::exists(beats) && fs::file_size(beats) > 0; }));
    stop_process_tree(*started);
    EXPECT_EQ(started->wait().value(), ExitStatus::exited(1));
    EXPECT_TRUE(heartbeat_ends(beats)) << "the grandchild still runs";
}

TEST(Win32Job, a_descendant_left_behind_by_its_parent_is_stopped_with_the_adopted_processes) {
    TempDir dir;
    const auto beats = dir / "heartbeat.txt";
    auto started = spawn(child({"orphan", beats.string()}));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->wait().value(), ExitStatus::exited(0));
    ASSERT_TRUE(tarnwick::testing::wait_until([&] { return fs::exists(beats) && fs::file_size(beats) > 0; }));
    stop_adopted_processes();
    EXPECT_TRUE(heartbeat_ends(beats)) << "the left-behind descendant still runs";
}

TEST(Win32Spawn, a_nul_byte_starts_nothing) {
    Command command = child({"args", std::string("a\0b", 3)});
    const auto started = spawn(command);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "an argument holds a NUL byte, which cannot be passed to a process");
}

TEST(Win32Spawn, a_program_path_that_is_not_valid_unicode_fails_with_the_systems_text_never_throws) {
    TempDir dir;
    // A lone surrogate: a name Windows accepts that no Unicode text can spell. (Wine cannot create such
    // a file, so only a missing program is tried here.)
    for (const wchar_t* name : {L"server-\xD800.exe", L"\xDC00"}) {
        Command command = child({"exit", "4"});
        command.program = dir.path() / std::wstring(name);
        const auto started = spawn(command);
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().empty());
    }
}

TEST(Win32HandOff, installer_command_lines_reach_the_installer_through_the_open_action) {
    TempDir dir;
    fs::create_directories(dir / "root" / "System32");
    fs::copy_file(kChild, dir / "setup.exe");
    fs::copy_file(kChild, dir / "root" / "System32" / "msiexec.exe");
    ScopedEnv record("TARNWICK_RECORD_FILE", (dir / "record.txt").string());
    const std::vector<std::string> current = {"--open", "My File.txt", "C:\\Path With\\Trailing\\"};
    const std::vector<std::string> extra = {"/D=C:\\Apps"};
    const auto nsis =
        updater::nsis_command((dir / "setup.exe").string(), updater::InstallMode::Passive, current, extra);
    const auto msi = updater::msi_command((dir / "package.msi").string(), updater::InstallMode::Quiet, current, extra,
                                          (dir / "root").string());
    for (const auto& command : {nsis, msi}) {
        SCOPED_TRACE(command.program + " " + command.parameters);
        const auto before = recorded(dir / "record.txt").size();
        shell_execute_open(command.program, command.parameters);
        ASSERT_TRUE(tarnwick::testing::wait_until([&] { return recorded(dir / "record.txt").size() > before; }));
        const auto got = recorded(dir / "record.txt").back().get<std::vector<std::string>>();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(fs::path(got[0]).filename(), fs::path(command.program).filename());
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), split_windows_parameters(command.parameters));
    }
}

}  // namespace
}  // namespace tarnwick::platform
