// The Windows counterparts of the service tests whose expectations are the system's own: texts,
// file names and what the environment can hold.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "platform/tempdir.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::remove_env_var;
using testing::set_env_var;
using testing::tcp_bind;
using namespace std::chrono_literals;

TEST(Win32Tcp, connect_succeeds_only_where_something_accepts_and_a_held_port_cannot_listen) {
    const auto base = tarnwick::testing::free_port_run(3);
    auto listener = tcp_listen("127.0.0.1", base);
    // Same layout as the portable test: base listens, base + 1 is only bound, and base + 2 is left
    // free.
    auto bound_only = tcp_bind("127.0.0.1", static_cast<std::uint16_t>(base + 1));
    ASSERT_TRUE(listener && bound_only);
    EXPECT_TRUE(tcp_connect_timeout("127.0.0.1", base, 1s));
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto refused = tcp_connect_timeout("127.0.0.1", static_cast<std::uint16_t>(base + i), 1s);
        ASSERT_FALSE(refused);
        // Only a non-empty error is required, since the system's refusal text is not pinned here.
        EXPECT_FALSE(refused.error().empty());
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Only base and base + 1 are rechecked: one is held by a listener and one by a bare bind,
        // so listening on either fails.
        EXPECT_FALSE(tcp_listen("127.0.0.1", static_cast<std::uint16_t>(base + i)));
    }
    listener->close();
    EXPECT_TRUE(tcp_listen("127.0.0.1", base)) << "closing gives the port back";
}

TEST(Win32Environment, values_round_trip_lone_surrogates_and_names_ignore_case) {
    const std::string name = "TARNWICK_TEST_WIDE_VALUE";
    // A lone surrogate is not Unicode but a Windows variable can hold one; it comes back unchanged.
    const std::string lone = "\xed\xa0\x80 lone, \xc3\xa9 and \xf0\x9f\x98\x80";
    set_env_var(name, lone);
    EXPECT_EQ(env_var_os(name), lone);
    EXPECT_FALSE(base::is_valid_utf8(*env_var_os(name)));
    // utf8_lossy replaces the invalid surrogate bytes and leaves the valid rest of the text as it
    // is.
    EXPECT_EQ(base::utf8_lossy(*env_var_os(name)),
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd lone, \xc3\xa9 and \xf0\x9f\x98\x80");
    // Windows variable names ignore case, so the lower-case name finds the same value.
    EXPECT_EQ(env_var_os("tarnwick_test_wide_value"), lone);
    set_env_var(name, "");
    EXPECT_EQ(env_var_os(name), "");
    remove_env_var(name);
    EXPECT_FALSE(env_var_os(name));
}

TEST(Win32Files, the_executable_the_working_directory_and_the_temporary_folder_are_known) {
    auto exe = current_exe();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_TRUE(exe->is_absolute());
    // This passes only in the binary named platform_process_win32_test.exe.
    EXPECT_EQ(exe->filename(), "platform_process_win32_test.exe");
    EXPECT_TRUE(path_is_file(*exe));
    EXPECT_FALSE(path_is_file(exe->parent_path()));
    EXPECT_TRUE(path_exists(exe->parent_path()));
    EXPECT_FALSE(path_exists(exe->parent_path() / "missing"));
    auto cwd = current_dir();
    ASSERT_TRUE(cwd) << cwd.error();
    EXPECT_EQ(*cwd, fs::current_path());
    // temp_dir must give an absolute folder that already exists.
    auto temp = temp_dir();
    ASSERT_TRUE(temp) << temp.error();
    EXPECT_TRUE(temp->is_absolute());
    EXPECT_TRUE(path_exists(*temp));
}

}  // namespace
}  // namespace tarnwick::platform
