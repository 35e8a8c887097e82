/*
 * Builds throwaway launcher installs and drives real launcher processes for end-to-end tests.
 * LauncherInstall lays out a temporary folder with a launcher copy, a control folder, home, work
 * and a venv or standalone fixture server. It also reads back, as JSON files, what fixture servers
 * and the page wrote there. LauncherRun starts the launcher through /bin/sh with a cleared
 * environment and its standard error sent to a file, which wait_for_line polls; its destructor
 * asks the launcher to quit before killing it. PrivateDisplay starts an Xvfb server of its own,
 * and the xdotool, import and identify helpers inspect and photograph windows through run_tool.
 */
#include "tests/main/e2e/launcher_harness.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace tarnwick::e2e {
namespace fs = std::filesystem;

namespace {

// Both roots come from the build-time TARNWICK_E2E_DIR; a relative page name given to
// LauncherInstall resolves under kPages.
const fs::path kFixturePackage = fs::path(TARNWICK_E2E_DIR) / "fixture" / "tarnwick";
const fs::path kPages = fs::path(TARNWICK_E2E_DIR) / "pages";

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string, which
// is what stderr_text returns before the launcher has written anything.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies the fixture package into site/tarnwick, replacing files already there, so installing
// twice into one place does not fail.
void copy_package(const fs::path& site) {
    fs::create_directories(site);
    fs::copy(kFixturePackage, site / "tarnwick", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// A real virtual environment whose site-packages holds the fixture package.
void install_venv(const fs::path& root) {
    const fs::path env = root / "server";
    // --without-pip keeps pip out of the new environment; the fixture package is copied straight
    // into its site-packages instead.
    auto made = run_tool(testing::python3().string(), {"-m", "venv", "--without-pip", env.string()});
    ASSERT_TRUE(made) << "python3 -m venv failed";
    // Asks the venv's own interpreter, in isolated mode (-I) so user site and environment
    // variables cannot change the answer, for its purelib directory.
    auto site = run_tool((env / "bin" / "python3").string(),
                         {"-I", "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"});
    ASSERT_TRUE(site);
    // print ends the path with a newline, and the loop below strips trailing \n and \r before the
    // path is used.
    std::string path = *site;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    copy_package(path);
}

// An executable script beside the launcher that runs the fixture package kept in lib/.
void install_standalone(const fs::path& root) {
    // The package goes to lib/, which the script below puts first on sys.path after resolving its
    // own symlinks.
    copy_package(root / "lib");
    // The shebang runs the test's python3 with -B so no bytecode is written beside the package;
    // owner_all gives the owner read, write and execute.
    testing::write_file(root / "tarnwick-server",
                        "#!" + testing::python3().string() +
                            " -B\n"
                            "import os, runpy, sys\n"
                            "sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), 'lib'))\n"
                            "runpy.run_module('tarnwick.web.server', run_name='__main__', alter_sys=True)\n",
                        fs::perms::owner_all);
}

}  // namespace

// control() is created before the page is copied into it. A relative page such as "basic.html"
// becomes kPages/basic.html, an absolute one is used as is, and either is stored as
// control/page.html; an empty name copies nothing, and ServerForm::none installs no server.
LauncherInstall::LauncherInstall(ServerForm form, const std::string& page) : form_(form) {
    fs::copy_file(fs::path(TARNWICK_LAUNCHER), launcher());
    fs::create_directories(control());
    fs::create_directories(root() / "home");
    fs::create_directories(root() / "work");
    if (!page.empty())
        fs::copy_file(fs::path(page).is_absolute() ? fs::path(page) : kPages / page, control() / "page.html");
    if (form == ServerForm::python_venv) install_venv(root());
    if (form == ServerForm::standalone) install_standalone(root());
}

// Reads every server record and sends SIGKILL to each recorded pid that is still alive; a record
// whose pid is missing or 0 is skipped, and a failed kill is ignored.
LauncherInstall::~LauncherInstall() {
    // Servers that outlived a launcher which had to be killed.
    for (const auto& [port, record] : server_records()) {
        const auto pid = record.value("pid", std::int64_t{0});
        if (pid > 0 && testing::process_alive(pid)) run_tool("kill", {"-KILL", std::to_string(pid)});
    }
}

// Any form other than standalone, none included, yields the venv interpreter path.
fs::path LauncherInstall::server_program() const {
    return form_ == ServerForm::standalone ? root() / "tarnwick-server" : root() / "server" / "bin" / "python3";
}

// The code is stored as decimal text in control/exit-code, e.g. 3 is written as "3".
void LauncherInstall::make_first_server_exit(int code) const {
    testing::write_file(control() / "exit-code", std::to_string(code));
}

// Records live at control/servers/<port>.json; an absent file means no server has written one for
// that port yet.
std::optional<nlohmann::json> LauncherInstall::server_record(std::uint16_t port) const {
    const fs::path file = control() / "servers" / (std::to_string(port) + ".json");
    if (!fs::exists(file)) return std::nullopt;
    return nlohmann::json::parse(read_file(file));
}

std::vector<std::pair<std::uint16_t, nlohmann::json>> LauncherInstall::server_records() const {
    std::vector<std::pair<std::uint16_t, nlohmann::json>> records;
    std::error_code ec;
    // The error_code overload makes a missing servers folder yield an empty list instead of
    // throwing, which the destructor needs when no server ever started.
    for (const auto& entry : fs::directory_iterator(control() / "servers", ec)) {
        if (entry.path().extension() != ".json") continue;
        // The port is the file stem, e.g. 8101.json gives 8101; files without the .json extension
        // are skipped.
        const auto port = static_cast<std::uint16_t>(std::stoi(entry.path().stem().string()));
        records.emplace_back(port, nlohmann::json::parse(read_file(entry.path())));
    }
    return records;
}

std::optional<nlohmann::json> LauncherInstall::wait_for_report(const std::string& name,
                                                               std::chrono::seconds timeout) const {
    // Polls for control/reports/<name>.json and parses the text once it appears; a time-out gives
    // nullopt.
    auto text = testing::wait_for_file(control() / "reports" / (name + ".json"), timeout);
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text);
}

LauncherRun::LauncherRun(const LauncherInstall& install, const std::string& redirects, const std::string& display)
    : stderr_file_(install.root() / "launcher.stderr") {
    // An earlier run's lines must not be read as this run's.
    fs::remove(stderr_file_);
    platform::Command command;
    // The shell only places the streams and the working directory; every path is an argument.
    command.program = "/bin/sh";
    // In the sh -c script $0 is the launcher, $1 the work folder and $2 the stderr file. The extra
    // redirects come after 2>"$2", so they apply on top of it: "2>&-" closes standard error
    // instead of writing to the file. exec replaces the shell, so the child's pid is the
    // launcher's.
    command.args = {"-c", "cd \"$1\" && exec \"$0\" 2>\"$2\" " + redirects, install.launcher().string(),
                    (install.root() / "work").string(), stderr_file_.string()};
    // With the environment cleared, the launcher sees only HOME (the install's empty home), a
    // fixed PATH and the display variables added below.
    command.clear_env = true;
    command.env = {{"HOME", (install.root() / "home").string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
    if (!display.empty()) command.env.emplace_back("DISPLAY", display);
    // With no display given, DISPLAY and XAUTHORITY are passed through from the test's environment
    // when set; with one given, the loop stops at once, so only that DISPLAY is set and no
    // XAUTHORITY.
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (!display.empty()) break;
        if (const char* value = std::getenv(name)) command.env.emplace_back(name, value);
    }
    command.stdin_mode = platform::Command::Stdio::null;
    auto child = platform::spawn(command);
    // On spawn failure the test is marked failed and ended_ is set, so the destructor and
    // wait_for_exit leave the empty child_ alone.
    if (!child) {
        ADD_FAILURE() << "cannot start the launcher: " << child.error();
        ended_ = true;
        return;
    }
    child_ = std::move(*child);
}

// Gives the launcher 15 seconds after SIGTERM to exit by itself; only then is it killed and
// reaped.
LauncherRun::~LauncherRun() {
    if (ended_ || !child_.valid()) return;
    // A failed test still ends the launcher the polite way first, so that it stops its servers.
    request_quit();
    if (wait_for_exit(std::chrono::seconds(15))) return;
    (void)child_.kill();
    (void)child_.wait();
}

std::string LauncherRun::stderr_text() const { return read_file(stderr_file_); }

// Each poll rereads the whole stderr file and returns the first line that starts with the prefix
// (rfind at position 0), so an earlier match always wins over a later one.
std::optional<std::string> LauncherRun::wait_for_line(const std::string& prefix, std::chrono::seconds timeout) const {
    std::optional<std::string> found;
    testing::wait_until(
        [&] {
            std::istringstream lines(stderr_text());
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

// The signal text goes straight to kill, e.g. "-INT" sends SIGINT; a failure to send is ignored.
void LauncherRun::request_quit(const std::string& signal) const {
    run_tool("kill", {signal, std::to_string(child_.id())});
}

std::optional<platform::ExitStatus> LauncherRun::wait_for_exit(std::chrono::seconds timeout) {
    // A run that was already reaped or never started gives nullopt at once.
    if (ended_ || !child_.valid()) return std::nullopt;
    std::optional<platform::ExitStatus> status;
    testing::wait_until(
        [&] {
            auto polled = child_.try_wait();
            // status is set only when the poll succeeded and the child has ended; a failed poll
            // just keeps waiting.
            if (polled && *polled) status = **polled;
            return status.has_value();
        },
        timeout);
    if (!status) return std::nullopt;
    // Marking the run ended keeps the destructor from signalling a pid that was already reaped.
    ended_ = true;
    return status;
}

PrivateDisplay::PrivateDisplay() {
    std::random_device random;
    // Tries up to 20 random display numbers in 300..899 (300 plus 0..599); a number whose
    // /tmp/.X<n>-lock file exists is skipped as taken.
    for (int attempt = 0; attempt < 20 && name_.empty(); ++attempt) {
        const int number = 300 + static_cast<int>(random() % 600);
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
        platform::Command command;
        command.program = "Xvfb";
        command.search_path = true;
        command.args = {":" + std::to_string(number), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        command.stdin_mode = platform::Command::Stdio::null;
        auto server = platform::spawn(command);
        // If Xvfb cannot be spawned at all, no further number is tried and name_ stays empty.
        if (!server) return;
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const bool up = testing::wait_until(
            [&] {
                auto exited = server->try_wait();
                // Stops waiting once the socket appears, the poll fails or Xvfb has exited, e.g.
                // because another server took the number first.
                return fs::exists(socket) || !exited || *exited;
            },
            std::chrono::seconds(10));
        auto exited = server->try_wait();
        // Only a server that is still running with its socket present is kept; any other outcome
        // kills and reaps it and tries another number.
        if (up && exited && !*exited && fs::exists(socket)) {
            name_ = ":" + std::to_string(number);
            server_ = std::move(*server);
            return;
        }
        (void)server->kill();
        (void)server->wait();
    }
}

PrivateDisplay::~PrivateDisplay() { kill(); }

void PrivateDisplay::kill() {
    if (!server_.valid()) return;
    (void)server_.kill();
    (void)server_.wait();
    server_ = platform::ChildProcess();
}

// An unset DISPLAY and an empty one both count as no display.
bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// A failure to run or a non-zero exit gives nullopt; the standard output is returned as printed,
// trailing newline included.
std::optional<std::string> run_tool(const std::string& tool, const std::vector<std::string>& args) {
    platform::Command command;
    command.program = tool;
    command.args = args;
    command.search_path = true;
    command.stdin_mode = platform::Command::Stdio::null;
    auto output = platform::run_to_end(std::move(command));
    if (!output || !output->status.success()) return std::nullopt;
    return output->out;
}

std::vector<WindowInfo> windows_of(std::uint32_t pid, const std::string& title) {
    std::vector<WindowInfo> found;
    // --name "." is a regular expression that matches any window with a non-empty name; search
    // prints one id per line.
    auto ids = run_tool("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "."});
    if (!ids) return found;
    std::istringstream lines(*ids);
    for (std::string id; std::getline(lines, id);) {
        auto name = run_tool("xdotool", {"getwindowname", id});
        // getwindowname ends its output with a newline, hence the comparison with the title plus
        // "\n".
        if (!name || *name != title + "\n") continue;
        auto info = run_tool("xdotool", {"getwindowgeometry", "--shell", id});
        if (!info) continue;
        WindowInfo window{id, title};
        const std::pair<const char*, int*> fields[] = {
            {"X", &window.x}, {"Y", &window.y}, {"WIDTH", &window.width}, {"HEIGHT", &window.height}};
        for (const auto& [label, out] : fields) {
            std::smatch m;
            // --shell prints KEY=value lines; anchoring the key at the start of the text or of a
            // line stops X from matching the tail of a longer key. A field whose line is absent
            // stays 0.
            const std::regex line("(^|\\n)" + std::string(label) + "=(-?\\d+)");
            if (std::regex_search(*info, m, line)) *out = std::stoi(m[2]);
        }
        found.push_back(window);
    }
    return found;
}

std::pair<int, int> screen_size() {
    auto info = run_tool("xdotool", {"getdisplaygeometry"});
    int width = 0, height = 0;
    // getdisplaygeometry prints the width and height separated by a space, e.g. "1280 1024"; if
    // xdotool fails, both stay 0.
    if (info) std::istringstream(*info) >> width >> height;
    return {width, height};
}

std::optional<fs::path> screenshot(const std::string& window_id, const std::string& name) {
    // Pictures go to TARNWICK_BINARY_DIR/artefacts, and a name used twice overwrites the earlier
    // file.
    const fs::path dir = fs::path(TARNWICK_BINARY_DIR) / "artefacts";
    fs::create_directories(dir);
    const fs::path file = dir / (name + ".png");
    // A web view that has not drawn yet shows one flat colour: take pictures until one has some content.
    bool drawn = false;
    testing::wait_until(
        [&] {
            if (!run_tool("import", {"-window", window_id, file.string()})) return false;
            auto colours = run_tool("identify", {"-format", "%k", file.string()});
            // identify's %k prints the number of distinct colours, and more than 2 counts as
            // drawn; a failed capture simply retries until the 15 seconds run out.
            drawn = colours && std::atoi(colours->c_str()) > 2;
            return drawn;
        },
        std::chrono::seconds(15));
    if (!drawn) return std::nullopt;
    return file;
}

}  // namespace tarnwick::e2e
