/*
 * Exercises the POSIX process layer with real children: spawn, run_to_end, waiting on and killing
 * a ChildProcess, the tree stop, the sweep of adopted processes, and signal names. Most children
 * run a Python fixture script built by fixture(). Given --report, that script writes a JSON report
 * of its argv, environment, pid, process group, open descriptors and signal masks, and the tests
 * read it back. Starts that must fail are checked by their error text. Starts that must succeed
 * are checked by what the child actually received. Reaping is checked through /proc, so those
 * checks depend on a Linux-style /proc filesystem.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the fixture script under python3 with `args` after the script path. received_args later
// drops the interpreter and script entries again.
Command fixture(std::vector<std::string> args) {
    Command command;
    command.program = tarnwick::testing::python3();
    command.args = {tarnwick::testing::fixture_server().string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    return command;
}

// The arguments after the interpreter and the script.
std::vector<std::string> received_args(const nlohmann::json& report) {
    auto argv = report["argv"].get<std::vector<std::string>>();
    // Skips the first two entries: for example, an argv of python3, the script, --report, r gives
    // back --report, r.
    return {argv.begin() + 2, argv.end()};
}

TEST(ProcessSpawn, exec_failures_come_back_with_the_system_text) {
    TempDir dir;
    tarnwick::testing::write_file(dir / "plain", "not a program\n");
    tarnwick::testing::write_file(dir / "garbage", "no interpreter line\n", fs::perms::owner_all);
    fs::create_directory(dir / "folder");
    // Each path fails at exec for a different reason: a missing file, a file without execute
    // permission, a folder, and an executable file with no interpreter line that the system cannot
    // load. The expected error is the system's own text for each.
    struct Case {
        fs::path program;
        std::string error;
    } cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "plain", "Permission denied"},
        {dir / "folder", "Permission denied"},
        {dir / "garbage", "Exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Command command;
        command.program = c.program;
        auto child = spawn(command);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
    }
}

TEST(ProcessSpawn, a_nul_byte_in_any_text_starts_nothing_instead_of_being_cut) {
    using namespace std::string_literals;
    const std::string tail = " holds a NUL byte, which cannot be passed to a process";
    struct Case {
        const char* name;
        Command command;
        std::string error;
    };
    TempDir dir;
    const auto report = (dir / "report").string();
    auto base = fixture({"--report", report});
    // Every case is a copy of base, which asks for a report. If a NUL were cut off instead of
    // refused, the child would start and write the report that the final check looks for.
    std::vector<Case> cases(4, Case{"", base, ""});
    cases[0] = {"program", base, "the program path" + tail};
    // The s suffix keeps the bytes after the NUL; a plain literal would end at the NUL and the
    // case would test nothing.
    cases[0].command.program = base.program.string() + "\0x"s;
    cases[1] = {"argument", base, "an argument" + tail};
    cases[1].command.args.push_back("Ada\0 --port 1"s);
    cases[2] = {"environment value", base, "an environment variable" + tail};
    cases[2].command.env = {{"NAME", "a\0b"s}};
    cases[3] = {"environment name", base, "an environment variable" + tail};
    cases[3].command.env = {{"NA\0ME"s, "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = spawn(c.command);
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.error);
        auto tool = run_to_end(c.command);
        ASSERT_FALSE(tool);
        EXPECT_EQ(tool.error(), c.error);
    }
    // Nothing ran: the fixture writes its report before anything else.
    EXPECT_FALSE(fs::exists(report));
}

TEST(ProcessSpawn, arguments_and_a_cleared_environment_reach_the_child_exactly) {
    TempDir dir;
    // Empty, spaced, quoted, shell-special and non-UTF-8 arguments: any of them would arrive
    // changed if it passed through a shell or were split.
    const std::vector<std::string> odd = {"",       "two words",    "quote\"and'apostrophe", "-x",
                                          "--port", "a\\b;$(id)|*", "caf\xc3\xa9",           "\xff\xfe"};
    // The fixture answers the unknown arguments with exit code 2, after its report.
    auto command = fixture({"--report", (dir / "report").string(), "--exit", "0"});
    command.args.insert(command.args.end(), odd.begin(), odd.end());
    command.clear_env = true;
    command.env = {{"ONE", "1"}, {"EMPTY", ""}, {"SPACED", "a b=c"}};
    auto child = spawn(command);
    ASSERT_TRUE(child) << child.error();
    auto report = tarnwick::testing::read_report(dir / "report");

    auto args = received_args(report);
    std::vector<std::string> expected_tail = odd;
    expected_tail.back() = "\\xff\\xfe";  // the report shows malformed bytes escaped
    ASSERT_GE(args.size(), odd.size());
    // Only the last odd.size() received arguments are compared, because the fixture's own options
    // come before them.
    EXPECT_EQ(std::vector<std::string>(args.end() - static_cast<long>(odd.size()), args.end()), expected_tail);
    // With clear_env set, the child sees only the three given variables, in the given order,
    // including an empty value and a value holding '='.
    EXPECT_EQ(report["env"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"ONE=1", "EMPTY=", "SPACED=a b=c"}));
}

TEST(ProcessSpawn, an_inherited_environment_keeps_the_parent_variables_with_overrides) {
    TempDir dir;
    auto command = fixture({"--report", (dir / "report").string(), "--exit", "0"});
    command.env = {{"PATH", "/overridden"}, {"TARNWICK_ADDED", "yes"}};
    auto child = spawn(command);
    ASSERT_TRUE(child) << child.error();
    auto env = tarnwick::testing::read_report(dir / "report")["env"].get<std::vector<std::string>>();
    // The override must replace PATH rather than add a second entry. The size check shows that
    // more than the two named variables arrived, so the parent's environment was kept.
    EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=/overridden"), 1);
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const auto& e) { return e.starts_with("PATH="); }), 1);
    EXPECT_EQ(std::count(env.begin(), env.end(), "TARNWICK_ADDED=yes"), 1);
    EXPECT_GT(env.size(), 2u);
}

TEST(ProcessSpawn, child_leads_a_new_process_group_only_when_asked) {
    for (bool own : {true, false}) {
        SCOPED_TRACE(own);
        TempDir dir;
        auto command = fixture({"--report", (dir / "report").string(), "--exit", "0"});
        command.own_process_group = own;
        auto child = spawn(command);
        ASSERT_TRUE(child) << child.error();
        auto report = tarnwick::testing::read_report(dir / "report");
        EXPECT_EQ(report["pid"].get<std::int64_t>(), child->id());
        // A group leader's pgid equals its pid. Without own_process_group the child stays in the
        // test's group, whose id is not the child's pid.
        EXPECT_EQ(report["pgid"] == report["pid"], own);
    }
}

TEST(ProcessSpawn, child_starts_without_stray_descriptors_or_ignored_or_blocked_signals) {
    TempDir dir;
    tarnwick::testing::write_file(dir / "held", "x");
    // fopen leaves its descriptors inheritable, as careless code elsewhere in a process would.
    std::vector<std::FILE*> held;
    // Four open files give the child several inheritable descriptors that would show up in its
    // listing if the start let them through.
    for (int i = 0; i < 4; ++i) held.push_back(std::fopen((dir / "held").c_str(), "r"));
    // SIGTERM is ignored only around the spawn. An ignored disposition survives exec, so the child
    // reports it unless the start resets it.
    auto previous = std::signal(SIGTERM, SIG_IGN);

    auto child = spawn(fixture({"--report", (dir / "report").string(), "--exit", "0"}));

    // Restored right after the spawn so the rest of the test process does not go on ignoring
    // SIGTERM.
    std::signal(SIGTERM, previous);
    for (auto* f : held) std::fclose(f);
    ASSERT_TRUE(child) << child.error();
    auto report = tarnwick::testing::read_report(dir / "report");
    // 0-2 are the inherited standard streams; 3 is the listing's own handle inside the fixture.
    EXPECT_EQ(report["fds"].get<std::vector<int>>(), (std::vector<int>{0, 1, 2, 3}));
    // sigign is a hexadecimal mask in which signal n is bit n-1; for example, SIGTERM (15 on
    // Linux) is bit 14.
    const auto ignored = std::stoull(report["sigign"].get<std::string>(), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGTERM - 1)), 0u) << "SIGTERM still ignored in the child";
    // The launcher blocks every signal across the start; the child must not keep that mask.
    EXPECT_EQ(std::stoull(report["sigblk"].get<std::string>(), nullptr, 16), 0u);
}

// Both wait and try_wait return the recorded status every time they are called. The pid stays a
// zombie until the ChildProcess is destroyed.
TEST(ProcessLifetime, exit_is_polled_and_waited_without_reaping_until_release) {
    auto child = spawn(fixture({"--exit", "3"}));
    ASSERT_TRUE(child) << child.error();
    const auto pid = child->id();
    EXPECT_EQ(child->wait(), ExitStatus::exited(3));
    for (int i = 0; i < 2; ++i) {
        auto polled = child->try_wait();
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_EQ(*polled, ExitStatus::exited(3));
    }
    // Still a zombie: the pid stays reserved while the record lives.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_TRUE(child->kill()) << "terminating an exited child counts as success";
    { ChildProcess released = std::move(*child); }
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(ProcessLifetime, a_running_child_is_polled_as_running_and_killed_by_signal_nine) {
    auto child = spawn(fixture({"--never-listen"}));
    ASSERT_TRUE(child) << child.error();
    auto polled = child->try_wait();
    ASSERT_TRUE(polled) << polled.error();
    EXPECT_FALSE(*polled);
    ASSERT_TRUE(child->kill());
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    // kill sends signal 9, so the status carries that signal and no exit code.
    EXPECT_EQ(status->signal(), 9);
    EXPECT_FALSE(status->code());
}

TEST(ProcessLifetime, releasing_a_running_child_does_not_stop_it_and_it_is_reaped_later) {
    std::uint32_t pid = 0;
    {
        Command command;
        command.program = tarnwick::testing::python3();
        command.args = {"-c", "import time; time.sleep(0.3)"};
        auto child = spawn(command);
        ASSERT_TRUE(child) << child.error();
        pid = child->id();
    }
    EXPECT_TRUE(tarnwick::testing::process_alive(pid));
    // The next start reaps released children that have ended meanwhile.
    EXPECT_TRUE(tarnwick::testing::wait_until([&] { return !tarnwick::testing::process_alive(pid); }));
    // This later spawn is what reaps the ended child, so afterwards /proc no longer lists its pid.
    auto next = spawn(fixture({"--exit", "0"}));
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// A fixture started with `option` (which writes one pid to a file) and an escapee in a new session
// with a child of its own; the three pids it wrote: the option's, the escapee's and its child's.
std::vector<std::int64_t> start_tree(const TempDir& dir, const std::string& option, bool own_group,
                                     std::optional<ChildProcess>& child) {
    // The fixture writes one pid to dir/first, and two whitespace-separated pids to dir/escapee.
    // This returns an empty vector if the spawn or either file fails, so callers check for a size
    // of 3.
    auto command =
        fixture({option, (dir / "first").string(), "--escapee", (dir / "escapee").string(), "--never-listen"});
    command.own_process_group = own_group;
    auto started = spawn(command);
    if (!started) return {};
    child = std::move(*started);
    auto first = tarnwick::testing::wait_for_file(dir / "first");
    auto escapee = tarnwick::testing::wait_for_file(dir / "escapee");
    if (!first || !escapee) return {};
    std::vector<std::int64_t> pids = {std::stoll(*first)};
    std::istringstream pair(*escapee);
    // Reads every integer in the escapee file; for example, "812 813" appends 812 and 813.
    for (std::int64_t pid; pair >> pid;) pids.push_back(pid);
    return pids;
}

TEST(ProcessTree, stop_ends_every_descendant_inside_and_outside_the_group) {
    // Runs once with the child leading its own group and once sharing the test's group. The
    // escapee is in a new session either way, so a kill of the group alone would miss it.
    for (bool own_group : {true, false}) {
        SCOPED_TRACE(own_group);
        TempDir dir;
        std::optional<ChildProcess> child;
        const auto others = start_tree(dir, "--grandchild", own_group, child);
        ASSERT_EQ(others.size(), 3u);
        tarnwick::testing::FailureCleanup cleanup;
        for (auto pid : others) cleanup.add(pid);
        for (auto pid : others) ASSERT_TRUE(tarnwick::testing::process_alive(pid)) << pid;

        stop_process_tree(*child);

        // The root is gone when the stop returns; the others are killed in the same sweep.
        auto polled = child->try_wait();
        // polled holds an optional status, and both must be set, meaning the root had already
        // ended when stop_process_tree returned.
        ASSERT_TRUE(polled && *polled);
        EXPECT_EQ((*polled)->signal(), 9);
        for (auto pid : others) {
            EXPECT_TRUE(tarnwick::testing::wait_until([&] { return !tarnwick::testing::process_alive(pid); })) << pid;
        }
    }
}

TEST(ProcessTree, stopping_an_exited_child_is_harmless) {
    auto child = spawn(fixture({"--exit", "4"}));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    // Stopping a child that was already waited on must leave its recorded exit code of 4
    // unchanged.
    stop_process_tree(*child);
    EXPECT_EQ(child->wait(), ExitStatus::exited(4));
}

TEST(ProcessTree, a_detached_daemon_comes_back_to_a_subreaper_and_is_stopped_with_what_it_started) {
    // Makes this test process the one that receives orphaned descendants, so
    // stop_adopted_processes can find them once their parent is gone.
    become_subreaper();
    TempDir dir;
    std::optional<ChildProcess> server;
    const auto pids = start_tree(dir, "--daemon", true, server);
    ASSERT_EQ(pids.size(), 3u);

    // The server alone ends: the daemon is already an orphan, the escapee turns into one.
    ASSERT_TRUE(server->kill());
    ASSERT_TRUE(server->wait());
    for (auto pid : pids) EXPECT_TRUE(tarnwick::testing::process_alive(pid)) << pid;
    tarnwick::testing::FailureCleanup cleanup;
    for (auto pid : pids) cleanup.add(pid);

    // A process this module started is not adopted, even while it runs beside them.
    auto own = spawn(fixture({"--never-listen"}));
    ASSERT_TRUE(own);
    // This must end and reap the three orphaned pids while leaving `own`, a child started through
    // spawn, running.
    stop_adopted_processes();
    for (auto pid : pids) {
        EXPECT_FALSE(tarnwick::testing::process_alive(pid)) << pid;
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << pid << " was not reaped";
    }
    EXPECT_TRUE(tarnwick::testing::process_alive(own->id()));
    // `own` is ended here so it does not outlive the test.
    ASSERT_TRUE(own->kill());
}

TEST(RunToEnd, captures_both_streams_in_full_with_empty_input_and_the_status) {
    Command command;
    command.program = tarnwick::testing::python3();
    // More than a pipe buffer on both streams, interleaved: a reader that drains one at a time would hang.
    command.args = {"-c",
                    "import sys\n"
                    "assert sys.stdin.read() == ''\n"
                    "for i in range(2000):\n"
                    "    sys.stdout.write('o' * 100); sys.stderr.write('e' * 100)\n"
                    "sys.exit(5)\n"};
    auto output = run_to_end(command);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->status, ExitStatus::exited(5));
    // 2000 writes of 100 bytes each give 200000 bytes on each stream.
    EXPECT_EQ(output->out, std::string(200000, 'o'));
    EXPECT_EQ(output->err, std::string(200000, 'e'));
}

TEST(RunToEnd, a_tool_named_without_a_folder_is_found_in_the_child_path) {
    const auto python = tarnwick::testing::python3();
    struct Case {
        std::string name;
        bool found;
    } cases[] = {{python.filename().string(), true}, {"tarnwick-no-such-tool", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command command;
        command.program = c.name;
        command.search_path = true;
        // With clear_env set, the PATH given in env is the one searched. Its first folder does not
        // exist, so the lookup must move on to the next entry.
        command.clear_env = true;
        command.env = {{"PATH", "/nonexistent:" + python.parent_path().string()}};
        command.args = {"-c", "print('ran')"};
        auto output = run_to_end(command);
        if (c.found) {
            ASSERT_TRUE(output) << output.error();
            EXPECT_EQ(output->out, "ran\n");
        } else {
            ASSERT_FALSE(output);
            // A bare name found in none of the PATH folders fails with the system's text for a
            // missing file.
            EXPECT_EQ(output.error(), "No such file or directory");
        }
    }
}

TEST(ExitStatusNames, signals_have_their_short_names) {
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    EXPECT_EQ(signal_name(SIGSEGV), "SIGSEGV");
    // Signal 0 has no name, so signal_name gives back nothing for it.
    EXPECT_FALSE(signal_name(0));
}

}  // namespace
}  // namespace tarnwick::platform
