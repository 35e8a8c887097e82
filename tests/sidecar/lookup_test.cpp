/*
 * Checks how the server lookup chooses its program. Table cases lay out files, folders and links
 * under a temporary root, point the search roots at parts of it, and compare the chosen path and
 * fixed arguments with what is expected, or with the whole not-found text when nothing matches.
 * Later tests copy the lookup probe into a fake installation and run it with a cleared environment
 * and a chosen working directory, so the real lookup reads its own folder, the working directory
 * and HOME or USERPROFILE. Every test that changes the working directory puts it back before
 * asserting, so a failed assertion cannot leave it moved.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "sidecar/find_sidecar.hpp"
#include "tests/support/test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Compared whole, both with find_sidecar_in's error and with the probe's "error: " line, so any
// change in wording shows up in both tests.
const std::string kNotFound =
    "No server/bin/python3 beside the executable. Could not find the tarnwick-server sidecar. Looked next to the "
    "executable, in binaries/ and dist/ relative to the working directory, and in ~/.tarnwick/.";
// Expected only when server/bin/python3 beside the executable is chosen; every other result must
// carry no arguments.
const std::vector<std::string> kPythonArgs = {"-I", "-B", "-m", "tarnwick.web.server"};

// Creates the entries under root: a name ending in '/' is a folder, "a -> b" a link, others files.
void lay_out(const fs::path& root, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        // The link target is taken relative to root, not to the link: "exe/server/bin/python3 ->
        // real/python3" points at root/real/python3, and a target that is never laid out, such as
        // "gone", leaves a dangling link. The parent folders are made first because create_symlink
        // does not make them.
        if (auto arrow = entry.find(" -> "); arrow != std::string::npos) {
            fs::create_directories((root / entry.substr(0, arrow)).parent_path());
            fs::create_symlink(root / entry.substr(arrow + 4), root / entry.substr(0, arrow));
        } else if (entry.ends_with('/')) {
            fs::create_directories(root / entry);
        } else {
            testing::write_file(root / entry, "#!/bin/true\n");
        }
    }
}

TEST(FindSidecar, candidates_are_tried_in_order_and_the_first_found_wins) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;  // under root: exe/ (the executable's folder), work/, home/, profile/
        // False leaves that root unset, so the lookup has to skip every candidate built from it.
        bool exe_known = true;
        bool cwd_known = true;
        // nullopt leaves the variable unset; otherwise it names a folder under root, which need
        // not hold a server.
        std::optional<std::string> home = "home";
        std::optional<std::string> userprofile = "profile";
        std::string found;  // relative to root; empty when nothing is found
        bool python = false;
        // One case per entry reads better than the formatter's one value per line.
        // clang-format off
    } cases[] = {
        {"python mode beats a stand-alone server beside it",
         {"exe/server/bin/python3", "exe/tarnwick-server"}, true, true, "home", "profile", "exe/server/bin/python3", true},
        {"a linked interpreter counts", {"real/python3", "exe/server/bin/python3 -> real/python3"}, true, true, "home",
         "profile", "exe/server/bin/python3", true},
        {"a folder named like the interpreter does not", {"exe/server/bin/python3/", "exe/tarnwick-server"}, true, true,
         "home", "profile", "exe/tarnwick-server"},
        {"a dangling interpreter link does not", {"exe/server/bin/python3 -> gone", "work/dist/tarnwick-server"}, true,
         true, "home", "profile", "work/dist/tarnwick-server"},
        {"beside the executable first", {"exe/tarnwick-server", "exe/binaries/tarnwick-server"}, true, true, "home",
         "profile", "exe/tarnwick-server"},
        {"executable binaries beat working dist", {"exe/binaries/tarnwick-server", "work/dist/tarnwick-server"}, true,
         true, "home", "profile", "exe/binaries/tarnwick-server"},
        {"working binaries beat working dist", {"work/binaries/tarnwick-server", "work/dist/tarnwick-server"}, true, true,
         "home", "profile", "work/binaries/tarnwick-server"},
        {"working dist alone", {"work/dist/tarnwick-server"}, true, true, "home", "profile", "work/dist/tarnwick-server"},
        {"home when nothing nearer", {"home/.tarnwick/tarnwick-server", "profile/.tarnwick/tarnwick-server"}, true,
         true, "home", "profile", "home/.tarnwick/tarnwick-server"},
        {"user profile ignored while home is set", {"profile/.tarnwick/tarnwick-server"}, true, true, "home", "profile",
         ""},
        {"user profile when home is unset", {"profile/.tarnwick/tarnwick-server"}, true, true, std::nullopt, "profile",
         "profile/.tarnwick/tarnwick-server"},
        {"a folder named like the server is chosen", {"exe/binaries/tarnwick-server/"}, true, true, "home", "profile",
         "exe/binaries/tarnwick-server"},
        {"an unknown executable skips its candidates", {"exe/server/bin/python3", "work/dist/tarnwick-server"}, false,
         true, "home", "profile", "work/dist/tarnwick-server"},
        {"an unknown working directory skips its candidates", {"work/dist/tarnwick-server", "home/.tarnwick/tarnwick-server"},
         true, false, "home", "profile", "home/.tarnwick/tarnwick-server"},
        {"no home variable at all", {"home/.tarnwick/tarnwick-server"}, true, true, std::nullopt, std::nullopt, ""},
        {"nothing anywhere", {"exe/server/bin/", "work/dist/"}, true, true, "home", "profile", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        lay_out(root.path(), c.entries);
        SidecarSearchRoots roots;
        // The root is the executable's own path, root/exe/tarnwick, which is never created; its
        // candidates sit in its folder, exe/.
        if (c.exe_known) roots.exe = root / "exe" / "tarnwick";
        if (c.cwd_known) roots.cwd = root / "work";
        if (c.home) roots.home = (root / *c.home).string();
        if (c.userprofile) roots.userprofile = (root / *c.userprofile).string();

        auto spec = find_sidecar_in(roots);
        if (c.found.empty()) {
            // The streamed program is evaluated only when the assertion fails, which is exactly
            // when spec holds a value, so the dereference is valid.
            ASSERT_FALSE(spec) << spec->program;
            EXPECT_EQ(spec.error(), kNotFound);
            continue;
        }
        ASSERT_TRUE(spec) << spec.error();
        EXPECT_EQ(spec->program, root / c.found);
        EXPECT_EQ(spec->args, c.python ? kPythonArgs : std::vector<std::string>{});
    }
}

// With no folder in the executable's path, the interpreter under server/bin is passed over even
// though it exists, and the plain server comes back as a bare relative name. The working directory
// is moved to root so that name resolves there.
TEST(FindSidecar, an_executable_without_a_folder_skips_python_mode_and_looks_relative) {
    TempDir root;
    lay_out(root.path(), {"server/bin/python3", "tarnwick-server"});
    const fs::path previous_cwd = fs::current_path();
    fs::current_path(root.path());
    SidecarSearchRoots roots;
    roots.exe = "tarnwick";
    auto spec = find_sidecar_in(roots);
    // Restored before the assertions, because a failing ASSERT returns early.
    fs::current_path(previous_cwd);
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->program, "tarnwick-server");
    EXPECT_TRUE(spec->args.empty());
}

// The real lookup, run by a small program copied into a fake installation.
TEST(FindSidecar, the_running_program_reads_its_own_folder_the_working_directory_and_home) {
    struct Case {
        std::string name;
        std::vector<std::string> entries;
        std::vector<std::pair<std::string, std::string>> env;  // values relative to root
        std::string expected;                                  // first line printed, relative to root
    } cases[] = {
        {"interpreter beside the program", {"exe/server/bin/python3"}, {}, "exe/server/bin/python3"},
        {"server in the working directory's dist", {"work/dist/tarnwick-server"}, {}, "work/dist/tarnwick-server"},
        {"server below HOME", {"home/.tarnwick/tarnwick-server"}, {{"HOME", "home"}}, "home/.tarnwick/tarnwick-server"},
        {"server below USERPROFILE",
         {"profile/.tarnwick/tarnwick-server"},
         {{"USERPROFILE", "profile"}},
         "profile/.tarnwick/tarnwick-server"},
    };
    const fs::path previous_cwd = fs::current_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        lay_out(root.path(), c.entries);
        fs::create_directories(root / "exe");
        fs::create_directories(root / "work");
        // Copied as exe/tarnwick so the running probe sees exe/ as its own folder, matching the
        // table cases' layout.
        fs::copy_file(TARNWICK_LOOKUP_PROBE, root / "exe" / "tarnwick");
        platform::Command command;
        command.program = root / "exe" / "tarnwick";
        // Only the case's own variables reach the child, so cases without env run with neither
        // HOME nor USERPROFILE set.
        command.clear_env = true;
        for (const auto& [name, value] : c.env) command.env.emplace_back(name, (root / value).string());
        // The child starts while the test sits in root/work, and that becomes the working
        // directory the lookup searches.
        fs::current_path(root / "work");
        auto output = platform::run_to_end(command);
        fs::current_path(previous_cwd);
        ASSERT_TRUE(output) << output.error();
        // Only the first printed line, the program, is compared, since python mode prints its
        // fixed arguments on the lines after it.
        EXPECT_EQ(output->out.substr(0, output->out.find('\n')), (root / c.expected).string());
    }
}

TEST(FindSidecar, the_running_program_reports_the_lookup_error_when_nothing_is_there) {
    TempDir root;
    fs::create_directories(root / "exe");
    fs::copy_file(TARNWICK_LOOKUP_PROBE, root / "exe" / "tarnwick");
    platform::Command command;
    command.program = root / "exe" / "tarnwick";
    command.clear_env = true;
    const fs::path previous_cwd = fs::current_path();
    // The root holds only exe/, with no binaries/ or dist/, and the cleared environment has no
    // home variables, so every candidate misses and the probe prints the error line and exits with
    // 0.
    fs::current_path(root.path());
    auto output = platform::run_to_end(command);
    fs::current_path(previous_cwd);
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->out, "error: " + kNotFound + "\n");
}

}  // namespace
}  // namespace tarnwick
