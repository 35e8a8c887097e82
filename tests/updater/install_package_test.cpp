// Installation of a verified package: its kind, the work folder, the installer file, the command line
// handed to the system and the end of the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "download_test_support.hpp"
#include "platform/fs.hpp"
#include "platform/handoff.hpp"
#include "platform/process.hpp"
#include "tests/support/test_support.hpp"
#include "updater/archive.hpp"
#include "updater/install.hpp"

namespace tarnwick::updater {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::read_file;
using testing::TempDir;
using testing::to_bytes;
using Entry = testing::ZipEntry;
using Type = testing::ZipEntry::Type;

const std::string kNsis = std::string("MZ\x90\x00\x03 nsis installer", 20);
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi package", 20);

TEST(InstallPackage, the_package_kind_comes_from_its_first_bytes) {
    struct Case {
        std::string bytes;
        std::optional<PackageKind> kind;
    };
    const std::vector<Case> cases{
        {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
        {std::string("PK\x05\x06", 4), PackageKind::Zip},  // an empty archive's end record
        {std::string("PK\x07\x08", 4), PackageKind::Zip},
        {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},  // spanned-archive marker
        {std::string("PK00PK\x03", 7), std::nullopt},
        {std::string("PK\x03\x05", 4), std::nullopt},
        {"MZ", PackageKind::Nsis},
        {"MZ\x90", PackageKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"%PDF-1.7", std::nullopt},
        {"ZM", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const auto kind = detect_package_kind(to_bytes(c.bytes));
        if (c.kind) {
            ASSERT_TRUE(kind.has_value());
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind.has_value());
            EXPECT_EQ(kind.error(), "invalid updater binary format");
        }
    }
}

// Records what an installation does instead of leaving the test process.
class RecordedInstall : public ::testing::Test {
protected:
    InstallServices services() {
        return InstallServices{
            .temp_dir = [this]() -> std::expected<fs::path, std::string> { return temp_.path(); },
            .env_var = [this](const char* name) -> std::optional<std::string> {
                auto it = env_.find(name);
                return it == env_.end() ? std::nullopt : std::optional(it->second);
            },
            .hand_off =
                [this](const HandOff& h) {
                    events_.push_back("hand-off");
                    hand_offs_.push_back(h);
                    // What the installer sees must be on disk when it is handed over.
                    installer_content_ = read_file(h.installer);
                },
            .exit = [this](int code) { events_.push_back("exit " + std::to_string(code)); },
        };
    }
    InstallRequest request(std::vector<std::string> args = {"/opt/tarnwick/tarnwick"}) {
        return InstallRequest{.app_name = "Tarnwick",
                              .version = "1.2.0",
                              .mode = InstallMode::Passive,
                              .installer_args = {},
                              .program_args = std::move(args),
                              .before_exit = [this] { events_.push_back("before-exit"); }};
    }
    std::vector<std::string> folders() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp_.path())) names.push_back(e.path().filename().string());
        return names;
    }

    TempDir temp_;
    std::map<std::string, std::string> env_{{"SYSTEMROOT", "C:\\Windows"}};
    std::vector<std::string> events_;
    std::vector<HandOff> hand_offs_;
    std::string installer_content_;
};

TEST_F(RecordedInstall, an_nsis_installer_is_written_to_a_private_work_folder_and_started_in_passive_mode) {
    const auto result = install_package(request(), to_bytes(kNsis), services());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(events_, (std::vector<std::string>{"before-exit", "hand-off", "exit 0"}));
    ASSERT_EQ(hand_offs_.size(), 1u);
    const auto& h = hand_offs_[0];
    EXPECT_EQ(h.kind, PackageKind::Nsis);
    EXPECT_EQ(h.work_folder.parent_path(), temp_.path());
    EXPECT_TRUE(
        std::regex_match(h.work_folder.filename().string(), std::regex("Tarnwick-1\\.2\\.0-updater-[A-Za-z0-9]{6}")))
        << h.work_folder;
#ifndef _WIN32  // Windows reports every writable folder as 0777
    EXPECT_EQ(fs::status(h.work_folder).permissions(), fs::perms::owner_all);
#endif
    EXPECT_EQ(h.installer, h.work_folder / "Tarnwick-1.2.0-installer.exe");
    EXPECT_EQ(installer_content_, kNsis);
    EXPECT_EQ(h.command.program, h.installer.string());
    EXPECT_EQ(h.command.parameters, "/P /R /UPDATE /ARGS");
    // The work folder and the package stay on disk.
    EXPECT_TRUE(fs::exists(h.installer));
}

TEST_F(RecordedInstall, an_msi_package_goes_to_msiexec_with_launch_arguments) {
    auto req = request({"/opt/tarnwick/tarnwick", "--open", "My File.txt"});
    req.installer_args = {"/L*V", "log file.txt"};
    ASSERT_TRUE(install_package(req, to_bytes(kMsi), services()).has_value());
    env_.clear();
    req.mode = InstallMode::Quiet;
    ASSERT_TRUE(install_package(req, to_bytes(kMsi), services()).has_value());

    ASSERT_EQ(hand_offs_.size(), 2u);
    const auto& with_root = hand_offs_[0];
    EXPECT_EQ(with_root.kind, PackageKind::Msi);
    EXPECT_EQ(with_root.installer, with_root.work_folder / "Tarnwick-1.2.0-installer.msi");
    EXPECT_EQ(with_root.command.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(with_root.command.parameters, "/i " + with_root.installer.string() +
                                                " /passive /promptrestart /L*V log file.txt AUTOLAUNCHAPP=True "
                                                "LAUNCHAPPARGS=\"--open \"\"My File.txt\"\"\"");
    const auto& without_root = hand_offs_[1];
    EXPECT_EQ(without_root.command.program, "msiexec.exe");
    EXPECT_NE(without_root.command.parameters.find(" /quiet "), std::string::npos);
    // Every installation gets a folder of its own.
    EXPECT_NE(with_root.work_folder, without_root.work_folder);
    EXPECT_EQ(events_,
              (std::vector<std::string>{"before-exit", "hand-off", "exit 0", "before-exit", "hand-off", "exit 0"}));
}

TEST_F(RecordedInstall, a_zip_archive_installs_its_first_top_level_exe_or_msi) {
    const auto zip = make_zip({
        {.name = "readme.txt", .content = "read me"},
        {.name = "nested/", .type = Type::Directory},
        {.name = "nested/other.exe", .content = "MZ"},
        {.name = "setup.msi", .content = kMsi},
    });
    ASSERT_TRUE(install_package(request(), zip, services()).has_value());
    ASSERT_EQ(hand_offs_.size(), 1u);
    const auto& h = hand_offs_[0];
    EXPECT_EQ(h.kind, PackageKind::Msi);
    EXPECT_EQ(h.installer, h.work_folder / "setup.msi");
    EXPECT_EQ(installer_content_, kMsi);
    EXPECT_EQ(h.command.parameters,
              "/i " + h.installer.string() + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
    EXPECT_EQ(read_file(h.work_folder / "readme.txt"), "read me");
}

TEST_F(RecordedInstall, an_installer_inside_the_archive_may_be_a_link_to_a_file_inside) {
    const auto zip = make_zip({
        {.name = "setup.exe/", .type = Type::Directory},  // not an installer
        {.name = "bin/real.msi", .content = kMsi},
        {.name = "setup.msi", .type = Type::Symlink, .target = "bin/real.msi"},
    });
    ASSERT_TRUE(install_package(request(), zip, services()).has_value());
    ASSERT_EQ(hand_offs_.size(), 1u);
    EXPECT_EQ(hand_offs_[0].kind, PackageKind::Msi);
    EXPECT_EQ(hand_offs_[0].installer, hand_offs_[0].work_folder / "setup.msi");
    EXPECT_EQ(installer_content_, kMsi);
}

TEST_F(RecordedInstall, an_msi_package_whose_path_has_a_space_reaches_msiexec_as_one_argument) {
    auto s = services();
    s.temp_dir = [this]() -> std::expected<fs::path, std::string> { return temp_.path() / "John Smith"; };
    fs::create_directory(temp_.path() / "John Smith");
    ASSERT_TRUE(install_package(request(), to_bytes(kMsi), s).has_value());
    ASSERT_EQ(hand_offs_.size(), 1u);
    const auto split = platform::split_windows_parameters(hand_offs_[0].command.parameters);
    ASSERT_GE(split.size(), 3u);
    EXPECT_EQ(split[1], hand_offs_[0].installer.string());
    EXPECT_EQ(split[2], "/passive");
}

// The POSIX hand-off starts an "exe" itself, so only one it may execute is taken; an "msi" goes to
// msiexec and needs no execute permission.
TEST_F(RecordedInstall, only_an_exe_that_can_be_started_is_taken) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::optional<std::string> installer;  // nothing: no installer is found
    };
    const std::vector<Case> cases{
        {"an exe without execute permission", {{.name = "setup.exe", .content = "MZ", .mode = 0644}}, std::nullopt},
        {"an exe without execute permission beside an msi",
         {{.name = "setup.exe", .content = "MZ", .mode = 0644}, {.name = "setup.msi", .content = kMsi, .mode = 0644}},
         "setup.msi"},
        {"an exe with execute permission", {{.name = "setup.exe", .content = "MZ", .mode = 0700}}, "setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hand_offs_.clear();
        const auto result = install_package(request(), make_zip(c.entries), services());
        if (!c.installer) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), "binary for the current target not found in the archive");
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_EQ(hand_offs_.size(), 1u);
        EXPECT_EQ(hand_offs_[0].installer.filename(), *c.installer);
    }
}

TEST_F(RecordedInstall, failures_hand_nothing_over_and_do_not_end_the_process) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    std::vector<Entry> many;
    for (std::uint64_t i = 0; i <= kMaxArchiveEntries; ++i)
        many.push_back({.name = "f" + std::to_string(i), .content = ""});
    const std::vector<Case> cases{
        {"one byte", to_bytes("M"), "invalid updater binary format"},
        {"a PDF", to_bytes("%PDF-1.4 ..."), "invalid updater binary format"},
        {"empty", {}, "invalid updater binary format"},
        {"archive without an installer at its top",
         make_zip({{.name = "readme.txt", .content = "x"},
                   {.name = "SETUP.EXE", .content = "MZ"},
                   {.name = "setup.exe.txt", .content = "MZ"},
                   {.name = "bin/setup.exe", .content = "MZ"}}),
         "binary for the current target not found in the archive"},
        {"a folder named like an installer",
         make_zip({{.name = "setup.exe/", .type = Type::Directory}, {.name = "setup.exe/readme.txt", .content = "x"}}),
         "binary for the current target not found in the archive"},
        {"a link to a folder named like an installer",
         make_zip({{.name = "bin/", .type = Type::Directory},
                   {.name = "setup.msi", .type = Type::Symlink, .target = "bin"}}),
         "binary for the current target not found in the archive"},
        {"archive leaving its folder", make_zip({{.name = "../setup.exe", .content = "MZ"}}),
         "Path contains '..': ../setup.exe"},
#ifndef _WIN32  // Wine makes no links; the extraction tests cover them where links are made
        {"an installer reached through a chain of links",
         make_zip({{.name = "a/b/s", .type = Type::Symlink, .target = "../.."},
                   {.name = "a/b/t", .type = Type::Symlink, .target = "s/../../.."},
                   {.name = "setup.exe", .type = Type::Symlink, .target = "a/b/t/bin/sh"}}),
         "Link target leaves the extraction folder: "},  // a/b/t or setup.exe, whichever is listed first
#endif
        {"more entries than an archive may hold", make_zip(many),
         "the archive holds more than " + std::to_string(kMaxArchiveEntries) + " entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& f : folders()) fs::remove_all(temp_.path() / f);
        const auto result = install_package(request(), c.bytes, services());
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        EXPECT_TRUE(events_.empty());
        // A failed installation leaves no work folder behind.
        EXPECT_EQ(folders(), std::vector<std::string>{});
    }
    EXPECT_FALSE(fs::exists(temp_.path().parent_path() / "setup.exe"));
}

TEST_F(RecordedInstall, a_missing_temporary_folder_gives_the_system_text) {
    auto s = services();
    s.temp_dir = [this]() -> std::expected<fs::path, std::string> { return temp_.path() / "missing"; };
    const auto result = install_package(request(), to_bytes(kNsis), s);
    ASSERT_FALSE(result.has_value());
#ifdef _WIN32
    EXPECT_TRUE(result.error().ends_with(" (os error 3)")) << result.error();  // the path is not found
#else
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
#endif
    EXPECT_TRUE(events_.empty());
}

// Runs the hand-off child on the package with the system's temporary folder at `tmp` and the extra
// environment; answers what it wrote and how it ended.
platform::ProcessOutput install_in_child(const TempDir& dir, const std::vector<std::uint8_t>& bytes,
                                         const fs::path& tmp,
                                         std::vector<std::pair<std::string, std::string>> env = {}) {
    const auto package = dir / "package";
    testing::write_file(package, std::string(bytes.begin(), bytes.end()));
    fs::create_directories(tmp);
    platform::Command command;
    command.program = INSTALL_HANDOFF_CHILD;
    command.args = {platform::path_to_utf8(package)};
    command.env = std::move(env);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) command.env.emplace_back(name, platform::path_to_utf8(tmp));
    auto result = platform::run_to_end(command);
    if (!result) return {.status = platform::ExitStatus::exited(255), .out = "", .err = "not started: " + result.error()};
    return *result;
}

fs::path only_work_folder(const fs::path& tmp) {
    std::vector<fs::path> work;
    for (const auto& e : fs::directory_iterator(tmp)) work.push_back(e.path());
    return work.size() == 1 ? work[0] : fs::path();
}

// What the child passes on after the installer's own arguments: the user's installer arguments and
// the program's arguments without the program.
const std::vector<std::string> kNsisArgs{"/P", "/R", "/UPDATE", "/ARGS", "--open", "My File.txt", "/D=C:\\Apps"};

#ifdef _WIN32
// A stand-in installer: the fixture server under the installer's name, with an options file beside it
// that has it report its command line to `report` and exit.
std::string stand_in_options(const fs::path& report) {
    return "--report\n" + platform::path_to_utf8(report) + "\n--exit\n0\n--\n";
}

// The stand-in's arguments after its program name.
std::vector<std::string> reported_args(const fs::path& report) {
    const auto argv = tarnwick::testing::read_report(report).value("argv", std::vector<std::string>{});
    return argv.empty() ? argv : std::vector<std::string>(argv.begin() + 1, argv.end());
}

// The real hand-off: a child process installs a ZIP whose setup.exe is a stand-in installer, through
// the system's open action; the installer reports its arguments while the child has already ended
// with exit code 0. The folders hold a space and letters outside ASCII.
TEST(InstallHandOff, the_installer_really_starts_and_the_process_ends_with_code_0) {
    TempDir dir;
    const auto report = dir / "report.json";
    const auto installer = read_file(tarnwick::testing::fixture_program());
    const auto tmp = dir.path() / platform::path_from_utf8("John Smith Zo\u00eb") / "tmp";
    const auto out = install_in_child(dir,
                                      make_zip({{.name = "readme.txt", .content = "x"},
                                                {.name = "setup.exe", .content = installer},
                                                {.name = "setup.options", .content = stand_in_options(report)}}),
                                      tmp);
    EXPECT_EQ(out.status, platform::ExitStatus::exited(0)) << out.out << out.err;
    EXPECT_EQ(out.out, "before-exit\r\n");  // install never returned to its caller
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(reported_args(report), kNsisArgs);
    // The work folder and the extracted installer stay on disk.
    const auto work = only_work_folder(tmp);
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(fs::exists(work / "setup.exe"));
}

#else
// The real hand-off: a child process installs a ZIP whose setup.exe is a script; the script reports
// the arguments it was started with while the child has already ended with exit code 0.
TEST(InstallHandOff, the_installer_really_starts_and_the_process_ends_with_code_0) {
    TempDir dir;
    const auto report = dir / "report.txt";
    const std::string script =
        "#!/bin/sh\n"
        "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
        "  if [ -e \"/proc/$$/fd/$LEAK_FD\" ]; then echo leaked-descriptor; fi\n"
        "  [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo own-session\n"
        "} > \"$REPORT.tmp\" && mv \"$REPORT.tmp\" \"$REPORT\"\n";
    const auto out = install_in_child(
        dir, make_zip({{.name = "readme.txt", .content = "x"}, {.name = "setup.exe", .content = script, .mode = 0755}}),
        dir / "tmp", {{"REPORT", report.string()}});
    EXPECT_EQ(out.status, platform::ExitStatus::exited(0)) << out.out << out.err;  // exit code 0, not a signal
    EXPECT_EQ(out.out, "before-exit\n");  // install never returned to its caller
    EXPECT_EQ(out.err, "");

    const auto reported = tarnwick::testing::wait_for_file(report);
    ASSERT_TRUE(reported.has_value());
    std::string expected;
    for (const auto& a : kNsisArgs) expected += "[" + a + "]\n";
    EXPECT_EQ(*reported, expected + "own-session\n");
    // The work folder and the extracted installer stay on disk.
    const auto work = only_work_folder(dir / "tmp");
    ASSERT_FALSE(work.empty());
    EXPECT_TRUE(fs::exists(work / "setup.exe"));
}

// An installer the system cannot start (its interpreter is missing) is reported on standard error in
// one line; the process still ends with exit code 0, as after any hand-off. (The Windows open action's
// outcome is not examined.)
TEST(InstallHandOff, an_installer_that_cannot_be_started_is_reported_in_one_line) {
    TempDir dir;
    const auto out = install_in_child(
        dir, make_zip({{.name = "setup.exe", .content = "#!/nonexistent/interpreter\n", .mode = 0755}}), dir / "tmp");
    EXPECT_EQ(out.status, platform::ExitStatus::exited(0)) << out.out << out.err;
    const auto work = only_work_folder(dir / "tmp");
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(out.out, "before-exit\n");
    EXPECT_EQ(out.err, "Could not start the installer " + (work / "setup.exe").string() + ": No such file or directory\n");
}
#endif

}  // namespace
}  // namespace tarnwick::updater
