// Installer command lines: argument escaping for NSIS and MSI, the parameters of each install mode,
// and how the hand-off splits them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/handoff.hpp"
#include "updater/installer_args.hpp"

namespace tarnwick::updater {
namespace {

// One argument and its expected escaped form, used by both the NSIS and the MSI tables.
struct EscapeCase {
    std::string arg;
    std::string escaped;
};

TEST(EscapeInstallerArgs, nsis_arguments_follow_the_windows_quoting_rules_with_slash_forcing_quotes) {
    // The expected values follow the Windows command-line rules. An argument is quoted when it is
    // empty or holds a space, a tab or a slash. Backslashes double only before a quote, including
    // the closing quote that quoting adds. Each literal quote gets one more backslash, so two
    // backslashes and a quote become five backslashes and a quote. Bytes that are not UTF-8 become
    // U+FFFD.
    const std::vector<EscapeCase> cases{
        {R"(C:\My Folder\)", R"("C:\My Folder\\")"},
        {"/x", R"("/x")"},
        {"", R"("")"},
        {R"(a"b)", R"(a\"b)"},
        {"plain", "plain"},
        {"tab\there", "\"tab\there\""},
        {R"(a\b)", R"(a\b)"},                        // backslashes not before a quote stay
        {R"(a\\"b)", R"(a\\\\\"b)"},                 // two backslashes before a quote become five
        {R"(with space\\)", R"("with space\\\\")"},  // trailing backslashes of a quoted argument double
        {R"(x"y z)", R"("x\"y z")"},
        {"--flag=1", "--flag=1"},
        {"bad\xff"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},  // not UTF-8: replacement character
    };
    for (const auto& c : cases) {
        // Every argument runs in one test, so the trace names the failing one.
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(escape_nsis_arg(c.arg), c.escaped);
    }
}

TEST(EscapeInstallerArgs, msi_arguments_double_their_quotes_for_launchappargs) {
    // In the MSI form, an argument that is empty or holds a space or a quote is wrapped in doubled
    // quotes, and each inner quote becomes four. For example, say"hi" gives ""say""""hi"""""". An
    // argument starting with "-" keeps its text up to the first "=" outside the quotes.
    const std::vector<EscapeCase> cases{
        {"--name=a b", R"(--name=""a b"")"},
        {"a b", R"(""a b"")"},
        {"", R"("""")"},
        {"ab", "ab"},
        {"--flag=1", "--flag=1"},  // no space, no quote: unchanged
        {R"(say"hi")", R"(""say""""hi"""""")"},
        {R"(-k=a"b)", R"(-k=""a""""b"")"},
        {"-k=x=y z", R"(-k=""x=y z"")"},  // split at the first "="
        {"key=a b", R"(""key=a b"")"},    // no leading "-": quoted whole
        {"bad\xff"
         " x",
         "\"\"bad\xEF\xBF\xBD x\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(escape_msi_arg(c.arg), c.escaped);
    }
}

// program is the file to run and parameters its one command-line string. NSIS basic UI passes only
// /UPDATE /ARGS; passive and quiet put /P or /S and /R first. The current arguments follow, then
// the extra ones. MSI runs msiexec from System32 under the given root, or bare msiexec.exe without
// one. It puts the extras before AUTOLAUNCHAPP, and the MSI-escaped current arguments inside
// LAUNCHAPPARGS.
TEST(EscapeInstallerArgs, command_lines_for_every_kind_and_install_mode) {
    const std::vector<std::string> none;
    const std::vector<std::string> current{"--open", "My File.txt"};
    const std::vector<std::string> extra{"/D=C:\\Apps", "/NCRC"};
    const std::optional<std::string> root = "C:\\Windows";
    struct Case {
        std::string name;
        InstallerCommand got;
        InstallerCommand expected;
    };
    const std::vector<Case> cases{
        {"nsis passive, no arguments",
         nsis_command("/w/A-1.2.0-installer.exe", InstallMode::Passive, none, none),
         {"/w/A-1.2.0-installer.exe", "/P /R /UPDATE /ARGS"}},
        {"nsis quiet",
         nsis_command("i.exe", InstallMode::Quiet, current, extra),
         {"i.exe", R"(/S /R /UPDATE /ARGS --open "My File.txt" /D=C:\Apps /NCRC)"}},
        {"nsis basic ui",
         nsis_command("i.exe", InstallMode::BasicUi, current, none),
         {"i.exe", R"(/UPDATE /ARGS --open "My File.txt")"}},
        {"msi passive, no arguments",
         msi_command("/w/A-1.2.0-installer.msi", InstallMode::Passive, none, none, root),
         {R"(C:\Windows\System32\msiexec.exe)",
          R"(/i /w/A-1.2.0-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}},
        {"msi quiet",
         msi_command("p.msi", InstallMode::Quiet, current, extra, root),
         {R"(C:\Windows\System32\msiexec.exe)",
          R"(/i p.msi /quiet /promptrestart /D=C:\Apps /NCRC AUTOLAUNCHAPP=True LAUNCHAPPARGS="--open ""My File.txt""")"}},
        {"msi basic ui without SYSTEMROOT",
         msi_command("p.msi", InstallMode::BasicUi, current, none, std::nullopt),
         {"msiexec.exe", R"(/i p.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--open ""My File.txt""")"}},
        {"msi package path with a space is quoted",
         msi_command(R"(C:\Users\John Smith\AppData\Local\Temp\T-updater-a1B2c3\T-installer.msi)", InstallMode::Passive,
                     none, none, root),
         {R"(C:\Windows\System32\msiexec.exe)",
          R"(/i "C:\Users\John Smith\AppData\Local\Temp\T-updater-a1B2c3\T-installer.msi" /passive )"
          R"(/promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.program, c.expected.program);
        EXPECT_EQ(c.got.parameters, c.expected.parameters);
    }
}

TEST(EscapeInstallerArgs, the_hand_off_splits_parameters_by_the_windows_command_line_rules) {
    struct Case {
        std::string text;
        std::vector<std::string> args;
    };
    // Traced rules: 2n backslashes before a quote give n backslashes, and the quote toggles
    // quoting. 2n+1 backslashes give n and a literal quote. Backslashes anywhere else stay. Inside
    // quotes, "" gives a literal quote and ends quoting. The last case shows that the MSI-doubled
    // LAUNCHAPPARGS value does not come back as one argument through this splitter.
    const std::vector<Case> cases{
        {"", {}},
        {"  \t ", {}},
        {"/P /R /UPDATE /ARGS", {"/P", "/R", "/UPDATE", "/ARGS"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("" x)", {"", "x"}},
        {R"("a""b")", {R"(a"b)"}},  // inside quotes, "" is a literal quote and ends the quoting
        {R"("a""b c")", {R"(a"b)", "c"}},
        {R"(""")", {R"(")"}},
        {R"(x"y"z)", {"xyz"}},
        {R"(LAUNCHAPPARGS="--open ""My File.txt""")", {R"(LAUNCHAPPARGS=--open "My)", R"(File.txt")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::split_windows_parameters(c.text), c.args);
    }
}

TEST(EscapeInstallerArgs, an_msi_package_path_reaches_msiexec_as_one_argument) {
    // Round trip: each package path must come back whole as the second argument, whether it holds
    // a space, a tab, a non-ASCII letter or a UNC prefix.
    for (const std::string path : {R"(C:\Users\John Smith\Temp\x.msi)", "C:\\Users\\tab\there\\x.msi",
                                   R"(C:\Users\Zoë\x.msi)", R"(\\server\my share\x.msi)"}) {
        SCOPED_TRACE(path);
        const auto command = msi_command(path, InstallMode::Passive, {}, {}, std::nullopt);
        const auto split = platform::split_windows_parameters(command.parameters);
        ASSERT_GE(split.size(), 3u);
        EXPECT_EQ(split[0], "/i");
        EXPECT_EQ(split[1], path);
        EXPECT_EQ(split[2], "/passive");
    }
}

TEST(EscapeInstallerArgs, nsis_escaped_arguments_reach_the_installer_unchanged) {
    const std::vector<std::string> args{"",       "plain",    R"(C:\My Folder\)", "/x",
                                        R"(a"b)", R"(a\\"b)", "tab\tinside",      R"(\\server\share\)",
                                        R"(" ")", R"(\")",    "--k=v w",          R"(ends with \\)",
                                        "é ü"};
    // Basic UI puts nothing before /UPDATE /ARGS, so every later item of the split must equal the
    // given arguments in order. This holds only while escape_nsis_arg and split_windows_parameters
    // follow the same rules.
    const auto command = nsis_command("setup.exe", InstallMode::BasicUi, args, {});
    auto split = platform::split_windows_parameters(command.parameters);
    ASSERT_GE(split.size(), 2u);
    EXPECT_EQ(split[0], "/UPDATE");
    EXPECT_EQ(split[1], "/ARGS");
    EXPECT_EQ(std::vector<std::string>(split.begin() + 2, split.end()), args);
}

}  // namespace
}  // namespace tarnwick::updater
