/*
 * Runs the manifest generator script as a child process through the shell, with a fresh temporary
 * folder for each test, and checks its exit status, its generated source and its standard error.
 * The fixture writes the input text to in.txt and builds a quoted command line from the configured
 * interpreter and source folder. After the call it reads back out.cpp and err.txt. One test feeds
 * the catalogue from the source tree and expects success. The other feeds small broken inputs and
 * expects a nonzero status, a given phrase in the error text and no generated source.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct GenResult {
    int status;
    std::string output;  // the generated source
    std::string error;   // the generator's standard error
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name includes the current test's name, so each test gets its own folder and
        // TearDown removes only that test's files.
        dir_ = fs::temp_directory_path() /
               ("tarnwick-gen-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the real generator on `data` as a child process.
    GenResult generate(const std::string& data) {
        std::ofstream(dir_ / "in.txt", std::ios::binary) << data;
        // Each path is wrapped in single quotes so spaces in it survive the shell, and standard
        // error is redirected to err.txt so a failing case can be matched against its message.
        const std::string command = std::string("'") + TARNWICK_PYTHON + "' '" + TARNWICK_SOURCE_DIR +
                                    "/src/manifest/gen_permissions.py' '" + (dir_ / "in.txt").string() + "' '" +
                                    (dir_ / "out.cpp").string() + "' 2>'" + (dir_ / "err.txt").string() + "'";
        const int status = std::system(command.c_str());
        // When the generator writes no out.cpp, output stays empty, which the failure cases check.
        // std::system returns the shell's status, so any nonzero value counts as a refusal.
        return {status, fs::exists(dir_ / "out.cpp") ? read_file(dir_ / "out.cpp") : "", read_file(dir_ / "err.txt")};
    }

    fs::path dir_;
};

// A minimal valid grants section, appended to most failure cases so that each input is broken only
// in the way its case names.
const std::string kGrants = "[grants]\nlocal = a:default\nwindows = *\n";

TEST_F(Generator, compiles_the_shipped_catalogue) {
    const GenResult run = generate(read_file(fs::path(TARNWICK_SOURCE_DIR) / "src/manifest/permissions.txt"));
    EXPECT_EQ(run.status, 0) << run.error;
    // Success alone is not enough: names from the catalogue must appear in the generated source as
    // quoted string literals.
    EXPECT_NE(run.output.find("\"set_as_windows_menu_for_nsapp\""), std::string::npos);
    EXPECT_NE(run.output.find("\"core:tray:default\""), std::string::npos);
}

TEST_F(Generator, refuses_inconsistent_data_naming_the_fault) {
    const struct {
        const char* name;
        std::string data;
        const char* fault;
    } cases[] = {
        {"member of another plug-in", "[a]\ncommands = x\ndefault = allow-y\n" + kGrants, "names no permission"},
        {"member spelled with underscores", "[a]\ncommands = x_y\ndefault = allow-x_y\n" + kGrants,
         "names no permission"},
        {"denial in a default set", "[a]\ncommands = x\ndefault = allow-x deny-x\n" + kGrants, "is a denial"},
        {"unknown qualified set", "[a]\ncommands = x\ndefault = b:default\n" + kGrants, "names no known set"},
        {"commands out of byte order", "[a]\ncommands = y x\ndefault = allow-x\n" + kGrants, "byte order"},
        {"repeated command", "[a]\ncommands = x x\ndefault = allow-x\n" + kGrants, "byte order"},
        {"manifests out of order", "[b]\ncommands = x\n[a]\ncommands = x\n" + kGrants, "byte order of their keys"},
        {"sets that include each other", "[a]\ndefault = b:default\n[b]\ndefault = a:default\n" + kGrants,
         "includes itself"},
        {"granted set unknown", "[a]\ncommands = x\n[grants]\nlocal = z:default\nwindows = *\n", "is not known"},
        {"grants without a window pattern", "[a]\ncommands = x\n[grants]\nlocal = a:default\n", "window pattern"},
        {"unknown entry", "[a]\ncommand = x\n" + kGrants, "unknown entry"},
        {"no grants section", "[a]\ncommands = x\n", "[grants]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing out.cpp before each case keeps a file written by an earlier case from being
        // read as this case's output.
        fs::remove(dir_ / "out.cpp");
        const GenResult run = generate(c.data);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.error.find(c.fault), std::string::npos) << run.error;
        EXPECT_TRUE(run.output.empty());
    }
}

}  // namespace
