// The server lookup with the Windows names: server\python.exe, tarnwick-server.exe and the
// per-user folder below USERPROFILE, which is where Windows keeps it (HOME is usually unset there).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/env.hpp"
#include "sidecar/find_sidecar.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks the Windows sidecar lookup. The table test builds a temporary tree with an executable
// folder, a working folder, a home folder and a profile folder. It points SidecarSearchRoots at
// them and checks which candidate wins, whether the interpreter's arguments come with it, or that
// the lookup fails. The other two tests go through find_sidecar with the real environment and
// working directory, saving and restoring HOME, USERPROFILE and the current folder around each
// call. kNotFound is the one failure text expected whenever no candidate matches.
const std::string kNotFound =
    "No server\\python.exe beside the executable. Could not find the tarnwick-server.exe sidecar. Looked next to "
    "the executable, in binaries/ and dist/ relative to the working directory, and in ~/.tarnwick/.";
// Expected only when server\python.exe wins: -I runs Python isolated from user site packages and
// environment variables, -B stops it writing bytecode files, and -m starts the server module.
const std::vector<std::string> kPythonArgs = {"-I", "-B", "-m", "tarnwick.web.server"};

// Creates empty files under root; a name ending in '/' is a folder.
void make_entries(const fs::path& root, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        // A trailing slash makes a folder, which lets a case put a folder where a file name is
        // expected, as the one named python.exe does.
        if (entry.ends_with('/')) {
            fs::create_directories(root / entry);
        } else {
            testing::write_file(root / entry, "");
        }
    }
}

TEST(FindSidecarWin32, windows_names_are_tried_in_order_and_the_first_found_wins) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;  // under root: exe/ (the executable's folder), work/, home/, profile/
        bool home_set = false;
        std::string found;  // relative to root; empty when nothing is found
        bool python = false;
    } cases[] = {
        {"python mode beats a stand-alone server beside it",
         {"exe/server/python.exe", "exe/tarnwick-server.exe"},
         false,
         "exe/server/python.exe",
         true},
        {"the POSIX interpreter's place does not count",
         {"exe/server/bin/python3", "exe/binaries/tarnwick-server.exe"},
         false,
         "exe/binaries/tarnwick-server.exe"},
        {"a folder named like the interpreter does not count",
         {"exe/server/python.exe/", "work/dist/tarnwick-server.exe"},
         false,
         "work/dist/tarnwick-server.exe"},
        {"beside the executable first",
         {"exe/tarnwick-server.exe", "exe/binaries/tarnwick-server.exe"},
         false,
         "exe/tarnwick-server.exe"},
        {"executable binaries beat working binaries",
         {"exe/binaries/tarnwick-server.exe", "work/binaries/tarnwick-server.exe"},
         false,
         "exe/binaries/tarnwick-server.exe"},
        {"working binaries beat working dist",
         {"work/binaries/tarnwick-server.exe", "work/dist/tarnwick-server.exe"},
         false,
         "work/binaries/tarnwick-server.exe"},
        {"working dist beats the user profile",
         {"work/dist/tarnwick-server.exe", "profile/.tarnwick/tarnwick-server.exe"},
         false,
         "work/dist/tarnwick-server.exe"},
        {"the user profile when nothing is nearer",
         {"profile/.tarnwick/tarnwick-server.exe"},
         false,
         "profile/.tarnwick/tarnwick-server.exe"},
        {"a set HOME hides the user profile", {"profile/.tarnwick/tarnwick-server.exe"}, true, ""},
        {"a server without .exe is not the Windows server",
         {"exe/tarnwick-server", "profile/.tarnwick/tarnwick-server"},
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        make_entries(root.path(), c.entries);
        SidecarSearchRoots roots;
        // tarnwick.exe itself is never created; cases place their files in its folder, root/exe,
        // and in that folder's binaries subfolder.
        roots.exe = root / "exe" / "tarnwick.exe";
        roots.cwd = root / "work";
        // HOME stays unset unless the case asks for it. When set, it names an empty home folder,
        // and the case expecting nothing found shows that a set HOME is searched instead of
        // USERPROFILE.
        if (c.home_set) roots.home = (root / "home").string();
        roots.userprofile = (root / "profile").string();

        auto spec = find_sidecar_in(roots);
        if (c.found.empty()) {
            // The streamed program is evaluated only when the assertion fails, which is when spec
            // holds a value, so the dereference is valid; the success check below relies on the
            // same for error().
            ASSERT_FALSE(spec) << spec->program;
            EXPECT_EQ(spec.error(), kNotFound);
            continue;
        }
        ASSERT_TRUE(spec) << spec.error();
        EXPECT_EQ(spec->program, root / c.found);
        EXPECT_EQ(spec->args, c.python ? kPythonArgs : std::vector<std::string>{});
    }
}

// The real lookup reads USERPROFILE and the working directory from this process.
TEST(FindSidecarWin32, the_lookup_reads_userprofile_from_the_environment) {
    TempDir root;
    make_entries(root.path(), {"work/", "profile/.tarnwick/tarnwick-server.exe"});
    // Saved so they can be put back, and the restore comes before any assertion, so a failing
    // ASSERT, which returns from the test, leaves the process as it found it.
    const auto previous_home = platform::env_var_os("HOME");
    const auto previous_profile = platform::env_var_os("USERPROFILE");
    const fs::path previous_cwd = fs::current_path();
    testing::remove_env_var("HOME");
    testing::set_env_var("USERPROFILE", (root / "profile").string());
    fs::current_path(root / "work");
    auto found = find_sidecar();
    // With HOME already removed and USERPROFILE now gone, no per-user folder is left to search,
    // and the second call must fail with kNotFound.
    testing::remove_env_var("USERPROFILE");
    auto missing = find_sidecar();
    fs::current_path(previous_cwd);
    if (previous_home) testing::set_env_var("HOME", *previous_home);
    if (previous_profile) testing::set_env_var("USERPROFILE", *previous_profile);

    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->program, root / "profile/.tarnwick/tarnwick-server.exe");
    ASSERT_FALSE(missing) << missing->program;
    EXPECT_EQ(missing.error(), kNotFound);
}

// A user folder named in another script: the variable's UTF-8 text must name the same folder.
TEST(FindSidecarWin32, home_folders_named_beyond_ascii_are_found_through_either_variable) {
    struct Case {
        const char* variable;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"USERPROFILE", "Zo\xC3\xAB", L"Zo\u00EB"},
        {"HOME", "\xD0\x92\xD0\xBB\xD0\xB0\xD0\xB4", L"\u0412\u043B\u0430\u0434"},
        {"HOME", "\xE7\x94\xA8\xE6\x88\xB7 \xF0\x9F\x98\x80", L"\u7528\u6237 \U0001F600"},
    };
    const auto previous_home = platform::env_var_os("HOME");
    const auto previous_profile = platform::env_var_os("USERPROFILE");
    const fs::path previous_cwd = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        TempDir root;
        // The folder is created from the wide name while the variable gets the UTF-8 bytes, so a
        // match shows the lookup turns the variable's UTF-8 text into this same path.
        const fs::path home = root.path() / c.wide;
        fs::create_directories(home / ".tarnwick");
        // The temporary stream is closed at the end of this statement, so the file exists before
        // the lookup.
        std::ofstream(home / ".tarnwick" / "tarnwick-server.exe") << "x";
        fs::current_path(root.path());
        testing::remove_env_var("HOME");
        testing::remove_env_var("USERPROFILE");
        testing::set_env_var(c.variable, root.path().string() + "\\" + c.utf8);
        auto found = find_sidecar();
        // Put back before asserting, so a failed ASSERT does not leave the process working inside
        // the case's TempDir.
        fs::current_path(previous_cwd);
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(found->program, home / ".tarnwick" / "tarnwick-server.exe");
    }
    // Both branches are void calls, so the conditional either restores a saved value or removes a
    // variable that was unset before the test.
    previous_home ? testing::set_env_var("HOME", *previous_home) : testing::remove_env_var("HOME");
    previous_profile ? testing::set_env_var("USERPROFILE", *previous_profile) : testing::remove_env_var("USERPROFILE");
}

}  // namespace
}  // namespace tarnwick
