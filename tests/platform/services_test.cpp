/*
 * Exercises the platform services through gtest cases: TCP listening, binding and connecting on
 * loopback, environment variables read as raw bytes, lookup of the executable and working
 * directory, link-aware file queries, and running bodies in a folder or on a named worker thread.
 * Each TCP test first takes a run of free ports from the test support helpers, holds them in
 * different ways (listening, only bound, or not at all) and checks how connect and listen respond.
 * The thread tests check that results, exceptions and fatal errors come back as values across the
 * thread boundary, and that standard error names the thread that failed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/beneath.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/thread.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::remove_env_var;
using testing::set_env_var;
using testing::tcp_bind;
using testing::TempDir;
using namespace std::chrono_literals;

TEST(Tcp, connect_succeeds_only_where_something_accepts) {
    // The cases use base, base + 1 and base + 2, so the helper is asked for a run of three ports.
    const auto base = tarnwick::testing::free_port_run(3);
    auto listener = tcp_listen("127.0.0.1", base);
    // Bound but never listening: a connect here is refused just as on the untouched base + 2,
    // which separates binding from listening.
    auto bound_only = tcp_bind("127.0.0.1", static_cast<std::uint16_t>(base + 1));
    ASSERT_TRUE(listener && bound_only);
    struct Case {
        std::uint16_t port;
        bool connects;
    } cases[] = {
        {base, true}, {static_cast<std::uint16_t>(base + 1), false}, {static_cast<std::uint16_t>(base + 2), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        auto result = tcp_connect_timeout("127.0.0.1", c.port, 1s);
        EXPECT_EQ(result.has_value(), c.connects);
        if (!c.connects) {
            // The refusal text is compared exactly here, while the Windows counterpart only
            // requires it to be non-empty.
            EXPECT_EQ(result.error(), "Connection refused");
        }
    }
}

TEST(Tcp, listening_fails_on_a_port_held_in_any_way) {
    const auto base = tarnwick::testing::free_port_run(3);
    auto on_loopback = tcp_listen("127.0.0.1", base);
    auto on_all = tcp_listen("0.0.0.0", static_cast<std::uint16_t>(base + 1));
    auto bound_only = tcp_bind("127.0.0.1", static_cast<std::uint16_t>(base + 2));
    ASSERT_TRUE(on_loopback && on_all && bound_only);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each of the three ports is held in a different way, yet a new listen on any of them
        // fails with the same text.
        auto again = tcp_listen("127.0.0.1", static_cast<std::uint16_t>(base + i));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Address already in use");
    }
    // Closing frees only base; a fresh listen there succeeds while the other two ports stay held.
    on_loopback->close();
    EXPECT_TRUE(tcp_listen("127.0.0.1", base)) << "closing gives the port back";
}

TEST(Tcp, a_listener_on_port_zero_reports_the_port_chosen) {
    // Port 0 lets the system choose a free port, and local_port reads back the one actually bound.
    auto listener = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const auto port = listener->local_port();
    EXPECT_NE(port, 0);
    EXPECT_TRUE(tcp_connect_timeout("127.0.0.1", port, 1s));
    // After the move the source reports port 0, its empty state, and the destination keeps the
    // bound port.
    TcpSocket moved = std::move(*listener);
    EXPECT_EQ(listener->local_port(), 0) << "a moved-from socket is empty";
    EXPECT_EQ(moved.local_port(), port);
}

TEST(Environment, values_are_read_as_raw_bytes_and_can_be_set_and_removed) {
    const std::string name = "TARNWICK_TEST_RAW_VALUE";
    // The leading bytes are not valid UTF-8, so this checks that env_var_os hands back the stored
    // bytes unchanged.
    set_env_var(name, "\xff\xfe not unicode");
    EXPECT_EQ(env_var_os(name), "\xff\xfe not unicode");
    // An empty value is still present, an engaged optional holding "", unlike a removed variable,
    // which yields no value.
    set_env_var(name, "");
    EXPECT_EQ(env_var_os(name), "");
    remove_env_var(name);
    EXPECT_FALSE(env_var_os(name));
}

TEST(Files, the_executable_and_the_working_directory_are_known) {
    auto exe = current_exe();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    // This depends on the test binary being built under the name platform_services_test.
    EXPECT_EQ(exe->filename(), "platform_services_test");
    auto cwd = current_dir();
    ASSERT_TRUE(cwd) << cwd.error();
    EXPECT_EQ(*cwd, fs::current_path());
}

TEST(Files, file_and_existence_queries_follow_links) {
    TempDir dir;
    tarnwick::testing::write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    struct Case {
        std::string name;
        bool is_file;
        bool exists;
    } cases[] = {
        {"file", true, true},         {"folder", false, true},
        {"link-to-file", true, true}, {"link-to-folder", false, true},
        {"dangling", false, false},   {"missing", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both queries follow links: link-to-file counts as a file, link-to-folder exists but is
        // not a file, and a dangling link neither exists nor is a file.
        EXPECT_EQ(path_is_file(dir / c.name), c.is_file);
        EXPECT_EQ(path_exists(dir / c.name), c.exists);
    }
}

TEST(Files, a_link_is_seen_as_a_link_not_as_what_it_leads_to) {
    TempDir dir;
    tarnwick::testing::write_file(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    fs::create_symlink(dir / "folder", dir / "link-to-folder");
    fs::create_symlink(dir / "missing", dir / "dangling");
    // is_link looks at the entry itself, so even the dangling link counts as a link, while
    // missing, which has no entry at all, does not.
    for (const auto* name : {"link-to-file", "link-to-folder", "dangling"}) EXPECT_TRUE(is_link(dir / name)) << name;
    for (const auto* name : {"file", "folder", "missing"}) EXPECT_FALSE(is_link(dir / name)) << name;
}

// Relative paths of the body start at the folder; the process's working folder (and so every other
// thread's and every child's) is never moved, on either system.
TEST(Thread, a_body_run_in_a_folder_finds_its_paths_there_and_moves_no_one_elses_working_folder) {
    TempDir dir;
    const auto before = fs::current_path();
    fs::path inside;
    auto ran = run_in_folder("in-folder", dir.path(), [&](const fs::path& base) {
        std::ofstream(base / "made-here.txt") << "x";
        inside = fs::current_path();
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(fs::exists(dir / "made-here.txt"));
    EXPECT_FALSE(fs::exists(before / "made-here.txt"));
    // The body may see the process working directory either as the folder or unchanged; only paths
    // built from base are required to land in the folder.
    EXPECT_TRUE(fs::equivalent(inside, dir.path()) || inside == before) << inside;
    EXPECT_EQ(fs::current_path(), before);

    // An exception thrown by the body leaves run_in_folder unchanged, and the working directory is
    // still the same afterwards.
    EXPECT_THROW((void)run_in_folder("in-folder", dir.path(), [](const fs::path&) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Thread, body_runs_on_the_stack_size_asked_for_and_hands_back_its_value) {
    // 64 MiB is asked for, and the body puts a 48 MiB array on its stack.
    constexpr std::size_t kStack = 64u << 20;
    auto result = run_on_thread("big-stack worker", kStack, [] {
        // Far more than a default thread stack: this only works when the size asked for is used.
        volatile char buffer[48u << 20];
        buffer[0] = 1;
        buffer[sizeof buffer - 1] = 2;
        // A unique_ptr cannot be copied, so this also shows that a move-only result can be handed
        // back.
        return std::make_unique<std::string>(std::to_string(buffer[0] + buffer[sizeof buffer - 1]));
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    // Three dereferences: the outer expected for thread creation, the inner result of the body,
    // then the unique_ptr; 1 + 2 gives "3".
    EXPECT_EQ(***result, "3");
}

TEST(Thread, a_fatal_error_stops_at_the_thread_boundary_reported_with_the_thread_name) {
    set_current_thread_name("main");
    ::testing::internal::CaptureStderr();
    // fatal inside the body does not end the process; the outer result succeeds because the thread
    // ran, and the inner one holds the error with its message.
    auto result = run_on_thread("context builder", 1u << 20, []() -> int { fatal("the body failed"); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(*result);
    EXPECT_STREQ(result->error().what(), "the body failed");
    EXPECT_NE(err.find("thread 'context builder'"), std::string::npos) << err;
    // The source position is below the source root, without the build machine's folders.
    EXPECT_NE(err.find(") failed at tests/platform/services_test.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find("the body failed"), std::string::npos) << err;
    // The calling thread keeps its own name.
    ::testing::internal::CaptureStderr();
    // Reporting on the calling thread still shows 'main', so the worker's name did not spill onto
    // the caller.
    report_fatal(FatalError("after the thread"));
    const std::string after = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(after.find("thread 'main'"), std::string::npos) << after;
}

TEST(Thread, other_exceptions_are_turned_into_fatal_errors_at_the_boundary) {
    ::testing::internal::CaptureStderr();
    // The runtime_error is caught at the boundary and becomes the inner error with the same what()
    // text; the captured standard error is discarded.
    auto result = run_on_thread("thrower", 1u << 20, [] { throw std::runtime_error("plain exception"); });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_STREQ(result->error().what(), "plain exception");
}

TEST(Thread, a_thread_that_cannot_be_created_is_a_system_error_in_diagnostic_form) {
    bool ran = false;
    // A stack of SIZE_MAX / 2 cannot be provided, so creation fails, the body never runs, and the
    // outer expected holds the error.
    auto result = run_on_thread("impossible", SIZE_MAX / 2, [&] { ran = true; });
    ASSERT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_NE(result.error().find("(system code "), std::string::npos) << result.error();
}

}  // namespace
}  // namespace tarnwick::platform
