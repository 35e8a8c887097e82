// The gtk back-end with a real web view under X: the page API round trip, channels, window attributes,
// and that no frame but the top document can reach the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/try.hpp"
#include "platform/env.hpp"
#include "platform/unique_fd.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "tests/support/shell_fixture.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/webview_fixture.hpp"

namespace tarnwick::shell::testing {
namespace {

using base::Json;
using base::Url;
using namespace std::chrono_literals;

// The title names the window and is also used to find it again through x_window_id once it is
// shown.
constexpr const char* kTitle = "Tarnwick Probe";

// The program side of the fixture pages: records every own command that reaches it.
class Recorder {
public:
    // The handler keeps a reference to the caller's AppHandle pointer, which is still null when
    // the handler is built; it is read only inside count, after setup has stored the app. Every
    // command is recorded before it is dispatched, including those it then declines, and a bytes
    // payload is stored as the string "bytes".
    InvokeHandler handler(AppHandle*& app) {
        return [this, &app](CommandRequest request) {
            const std::string& name = request.message.command;
            {
                // calls() copies under the same mutex, so a reader never sees the vector while it
                // is being appended to.
                std::lock_guard lock(mutex_);
                calls_.push_back({name, std::holds_alternative<Json>(request.message.payload)
                                            ? std::get<Json>(request.message.payload)
                                            : Json("bytes")});
            }
            if (name == "echo") {
                request.responder.resolve_json(std::get<Json>(request.message.payload));
            } else if (name == "bytes") {
                // get_if, not get, so a bytes call sent without the bytes flag is answered with
                // "not bytes" instead of throwing.
                auto* bytes = std::get_if<std::vector<std::uint8_t>>(&request.message.payload);
                request.responder.resolve_json(bytes ? Json(*bytes) : Json("not bytes"));
            } else if (name == "count") {
                const Json& args = std::get<Json>(request.message.payload);
                auto channel = Channel::from_json(args["onStep"], request.message.webview);
                const int n = args["n"].get<int>();
                (void)app->spawn_task([channel = *channel, n, responder = std::move(request.responder)]() mutable {
                    for (int i = 0; i < n; ++i) channel.send(i);
                    responder.resolve_json(n);
                });
            } else {
                // Declining leaves the command to the rest of the dispatch; the page's
                // unknown_command call is expected to end as "Command unknown_command not found".
                return false;
            }
            return true;
        };
    }
    // Returns a copy, so the caller can iterate over it without holding the lock.
    std::vector<std::pair<std::string, Json>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> calls_;
};

// Sends the process's standard error to a file while it lives, so that a test can read the lines the
// loop writes while it still runs.
class StderrToFile {
public:
    // Buffered output is flushed first so that earlier text reaches the old target. Descriptor 2
    // is duplicated to 3 or above, close-on-exec, for the later restore, and then the file,
    // created with mode 0600 and truncated, is placed on descriptor 2. The file's own descriptor
    // closes at the end of the constructor, while descriptor 2 keeps the file open.
    explicit StderrToFile(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        platform::posix::UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        saved_.reset(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
        if (!file || !saved_ || ::dup2(file.get(), STDERR_FILENO) < 0)
            throw std::runtime_error("cannot send standard error to " + path_.string());
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;
    // Restores standard error if release was not called; release resets saved_, so a second call
    // only rereads the file.
    ~StderrToFile() { (void)release(); }

    // Reopens and reads the file from its start each time, so a polling thread sees everything
    // written so far.
    std::string text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Gives standard error back; what was written to it meanwhile.
    std::string release() {
        std::fflush(stderr);
        if (saved_) {
            (void)::dup2(saved_.get(), STDERR_FILENO);
            saved_.reset();
        }
        return text();
    }

private:
    std::filesystem::path path_;
    platform::posix::UniqueFd saved_;
};

// rfind from position 0 matches the prefix only at the start of a line, and the bool adds 0 or 1;
// an empty prefix would count every line.
std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Each report is one JSON line; this returns the first whose from matches, or a null Json when
// none does.
Json report_from(const std::vector<std::string>& reports, const std::string& from) {
    for (const auto& line : reports) {
        Json report = Json::parse(line);
        if (report["from"] == from) return report;
    }
    return Json();
}

TEST(Webview, the_page_calls_commands_through_the_page_api_and_frames_cannot_reach_the_program) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: the web-view tests need an X server (run under xvfb-run)";
    PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    Recorder recorder;
    AppHandle* app_handle = nullptr;
    std::optional<Monitor> monitor;

    AppContext context = test_context();
    context.page_api_scripts = std::vector<std::string_view>{shell::bridge::page_api_script()};
    // 16 by 16 pixels of 4 bytes each gives 1024 bytes of 0x80; static keeps the buffer alive for
    // the whole run, whatever Icon keeps of the pointer.
    static const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
    context.default_window_icon = Icon{pixels.data(), 16, 16};
    Builder builder;
    builder.invoke_handler(recorder.handler(app_handle));
    // Only the fixture server's main port counts as ours.
    builder.own_servers([&](AppHandle&, std::uint16_t port) { return port == server.main_port(); });
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        app_handle = &app;
        // primary_monitor's result is checked twice, for success and for a monitor being present;
        // its work area is kept for the centering checks below.
        if (auto m = app.primary_monitor(); m && *m) monitor = **m;
        // The fractional size 1000.4 by 600.6 is expected to show as 1000 by 601, each side
        // rounded to the nearest pixel; the minimum size should appear in WM_NORMAL_HINTS.
        TARNWICK_TRY(WindowBuilder(app, "main", *Url::parse(server.main_url()))
                         .title(kTitle)
                         .inner_size(1000.4, 600.6)
                         .min_inner_size(400, 300)
                         .center()
                         .resizable(true)
                         .build());
        return {};
    });
    auto app = builder.backend(make_default_backend()).build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    std::vector<std::string> reports;
    std::optional<XGeometry> geometry;
    std::optional<std::string> icon, size_hints;
    // run_return occupies this thread with the loop, so another thread waits up to 60 s for the
    // two reports, from the main page and its frame. It reads the X window while it still exists
    // and then ends the loop with exit(0), whether or not the reports came.
    std::thread watcher([&] {
        reports = server.wait_for_reports(2, 60s);
        if (auto id = x_window_id(kTitle)) {
            geometry = x_window_geometry(*id);
            icon = x_window_property(*id, "_NET_WM_ICON");
            size_hints = x_window_property(*id, "WM_NORMAL_HINTS");
        }
        app->handle().exit(0);
    });
    // nullptr: no run-event callback is needed here.
    const int code = app->run_return(nullptr);
    watcher.join();
    EXPECT_EQ(code, 0);

    // Only the first report, if there is one, is shown on failure.
    ASSERT_EQ(reports.size(), 2u) << "the pages did not report in time: " << (reports.empty() ? "" : reports[0]);
    const Json main = report_from(reports, "main")["results"];
    EXPECT_EQ(main["api"], "object");
    EXPECT_EQ(main["mainWorldHandler"], "undefined");
    EXPECT_EQ(main["echo"], (Json{{"ok", {{"text", "h\u00e9llo \"q\""}, {"list", {1, 2}}}}}));
    EXPECT_EQ(main["defaultArgs"], (Json{{"ok", Json::object()}}));
    EXPECT_EQ(main["unknown"], (Json{{"error", "Command unknown_command not found"}}));
    EXPECT_EQ(main["plugin"], (Json{{"error", "Command plugin:window|title not allowed by ACL"}}));
    EXPECT_EQ(main["bytes"], (Json{{"ok", {1, 2, 250}}}));
    EXPECT_EQ(main["count"], (Json{{"ok", 20}}));
    Json steps = Json::array();
    for (int i = 0; i < 20; ++i) steps.push_back(i);
    EXPECT_EQ(main["steps"], steps);

    // Every call is answered, and what cannot be read names the problem.
    const std::string lone = "the page request cannot be read: a text in it holds the lone surrogate ";
    const std::string lone_tail = ", one half of a UTF-16 pair without the other";
    EXPECT_EQ(main["loneInCommand"], (Json{{"error", lone + "\\ud83d" + lone_tail}}));
    EXPECT_EQ(main["loneInKey"], (Json{{"error", lone + "\\ud83d" + lone_tail}}));
    EXPECT_EQ(main["loneInValue"], (Json{{"error", lone + "\\ude00" + lone_tail}}));
    EXPECT_EQ(main["nested"],
              (Json{{"error", "the page request cannot be read: it nests arrays and objects deeper than 128 levels"}}));
    // A raw unpaired text comes back as a failed answer whose reason names no escape, unlike the
    // parsed cases above.
    EXPECT_EQ(main["rawUnpaired"],
              (Json{{"ok", false},
                    {"value",
                     "the page request cannot be read: a text in it holds a lone surrogate, one half of a "
                     "UTF-16 pair without the other"}}));
    // Each entry of rest is cut to 20 characters: "Command" (7), a space and "unknown_comm" (12)
    // make 20, as do the openings of the two request reasons.
    EXPECT_EQ(main["together"],
              (Json{{"echoes", true},
                    {"rest",
                     {"Command unknown_comm", "the page request can", "the page request is "}}}));
    // The exact length depends on what the page built, so only the fixed start and end of the
    // reason are checked.
    for (const char* oversize : {"oversizeText", "oversizeBytes"}) {
        SCOPED_TRACE(oversize);
        const std::string text = main[oversize].value("error", "");
        EXPECT_THAT(text, ::testing::StartsWith("the page request is "));
        EXPECT_THAT(text, ::testing::EndsWith(" characters long, over the limit of 16 MiB (16777216 characters)"));
    }

    // The frame's page reports that neither the API nor the handler is defined for it, and that
    // every command it tried through parent or top was blocked.
    const Json frame = report_from(reports, "frame")["tries"];
    ASSERT_TRUE(frame.is_object()) << reports[0] << reports[1];
    EXPECT_EQ(frame["api"], "undefined");
    EXPECT_EQ(frame["handler"], "undefined");
    for (const char* command : {"spawn_server", "list_servers", "get_binary_path", "kill_server", "echo"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(frame[std::string("parent:") + command], "blocked");
        EXPECT_EQ(frame[std::string("top:") + command], "blocked");
    }
    // A second check on the program's side: no recorded payload is the frame's {from: frame}.
    for (const auto& [name, payload] : recorder.calls()) {
        SCOPED_TRACE(name);
        EXPECT_NE(payload, (Json{{"from", "frame"}})) << "a frame's request reached the program";
    }
    // echo twice, unknown_command, bytes and count, then 300 echoes and unknown_command made together,
    // all from the top page
    EXPECT_EQ(recorder.calls().size(), 306u);

    ASSERT_TRUE(geometry) << "no visible window titled " << kTitle;
    EXPECT_EQ(geometry->width, 1000);
    EXPECT_EQ(geometry->height, 601);
    ASSERT_TRUE(monitor);
    // The window is centered in the work area with integer division: a work area at x 0 that is
    // 1920 wide would give (1920 - 1000) / 2 = 460. The cast to int lets a work area narrower than
    // the window give a negative offset instead of wrapping.
    EXPECT_EQ(geometry->x,
              monitor->work_area_position.x + (static_cast<int>(monitor->work_area_size.width) - 1000) / 2);
    EXPECT_EQ(geometry->y,
              monitor->work_area_position.y + (static_cast<int>(monitor->work_area_size.height) - 601) / 2);
    ASSERT_TRUE(icon) << "xprop could not read the window's icon";
    // x_window_property returns xprop's text, which names a 16 by 16 icon.
    EXPECT_THAT(*icon, ::testing::HasSubstr("Icon (16 x 16)"));
    ASSERT_TRUE(size_hints);
    EXPECT_THAT(*size_hints, ::testing::HasSubstr("program specified minimum size: 400 by 300"));
}

}  // namespace
}  // namespace tarnwick::shell::testing

namespace tarnwick::shell::testing {
namespace {

// The signal is raised inside setup after the window is built, and the run must still start with
// Ready and end with ExitRequested and then Exit; the events in between are not checked.
TEST(Webview, sigterm_ends_the_window_loop_like_the_window_systems_quit_request) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: the web-view tests need an X server (run under xvfb-run)";
    std::vector<RunEventKind> events;
    Builder builder;
    builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", *Url::parse("http://127.0.0.1:1/")).title("Tarnwick Quit").build());
        std::raise(SIGTERM);
        return {};
    });
    auto app = builder.backend(make_default_backend()).build(test_context());
    ASSERT_TRUE(app) << app.error();
    const int code = app->run_return([&](AppHandle&, RunEvent event) { events.push_back(event.kind); });
    EXPECT_EQ(code, 0);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), RunEventKind::Ready);
    EXPECT_EQ(events[events.size() - 2], RunEventKind::ExitRequested);
    EXPECT_EQ(events.back(), RunEventKind::Exit);
}

}  // namespace
}  // namespace tarnwick::shell::testing

namespace tarnwick::shell::testing {
namespace {

// Pages of other programs' loopback servers, of the front-end location while another program holds
// it, and of an http host named like the asset origin get neither the program's commands, nor grants,
// nor downloads; a page of the program's own server saves each download under a free name.
TEST(Webview, only_pages_of_our_own_servers_and_of_the_asset_scheme_are_trusted) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: the web-view tests need an X server (run under xvfb-run)";
    tarnwick::testing::TempDir home;
    // HOME and XDG_CONFIG_HOME point into a temporary directory, so downloads land in its
    // Downloads folder.
    tarnwick::testing::set_env_var("HOME", home.path().string());
    tarnwick::testing::set_env_var("XDG_CONFIG_HOME", (home / "config").string());
    const auto downloads = home / "Downloads";
    std::filesystem::create_directories(downloads);
    {
        // A file already named report.pdf must survive: the own page downloads report.pdf twice,
        // and those copies must be saved as report (1).pdf and report (2).pdf.
        std::ofstream precious(downloads / "report.pdf");
        precious << "precious";
    }

    PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    Recorder recorder;
    AppHandle* app_handle = nullptr;
    AppContext context = test_context();
    context.page_api_scripts = std::vector<std::string_view>{shell::bridge::page_api_script()};
    // Another program holds the front-end location's port: our own server runs on the main port only.
    context.config.frontend_location = *Url::parse("http://localhost:" + std::to_string(server.frame_port()) + "/");
    // The asset page tries echo and a plug-in command with {from: 'asset'} and posts the results
    // to the main server's /report; no-cors lets that cross-origin POST go out without a readable
    // answer.
    static const std::string asset_page =
        "<!doctype html><html><body><script>(async () => {"
        "  const results = {};"
        "  for (const [name, cmd] of [['echo', 'echo'], ['title', 'plugin:window|title']]) {"
        "    try { results[name] = {ok: await window.tarnwick.invoke(cmd, {from: 'asset'})}; }"
        "    catch (error) { results[name] = {error}; }"
        "  }"
        "  await fetch('" +
        server.main_url("/report") +
        "', {method: 'POST', mode: 'no-cors',"
        "    body: JSON.stringify({from: 'asset', results})});"
        "})();</script></body></html>";
    auto assets = std::make_unique<EmbeddedAssets>();
    assets->files.emplace_back("/index.html", asset_page);
    context.assets = std::make_unique<AssetProvider>(std::move(assets));

    // Builds the fixture's /trust address: from labels the report, and files lists,
    // comma-separated, what the page downloads.
    const auto page = [](const std::string& origin, const std::string& from, const std::string& files) {
        return origin + "/trust?from=" + from + "&files=" + files;
    };
    const std::string main = "http://127.0.0.1:" + std::to_string(server.main_port());
    std::vector<std::pair<std::string, std::string>> windows{
        {"own", page(main, "own", "report.pdf,report.pdf")},
        {"v4", page("http://127.0.0.2:" + std::to_string(server.v4_port()), "v4", "stranger.txt")},
        {"front", page("http://localhost:" + std::to_string(server.frame_port()), "front", "front.txt")},
        {"assets", page("http://assets.localhost:" + std::to_string(server.main_port()), "assets", "assets.txt")},
        {"asset", "tarnwick://localhost/index.html"},
    };
    // A v6 port of 0 means the server has no IPv6 listener, so that window and its case are left
    // out.
    if (server.v6_port() != 0)
        windows.emplace_back("v6", page("http://[::1]:" + std::to_string(server.v6_port()), "v6", "v6.txt"));

    Builder builder;
    builder.invoke_handler(recorder.handler(app_handle));
    builder.own_servers([&](AppHandle&, std::uint16_t port) { return port == server.main_port(); });
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        app_handle = &app;
        for (const auto& [label, url] : windows) {
            TARNWICK_TRY(WindowBuilder(app, label, *Url::parse(url)).title("Trust " + label).build());
        }
        return {};
    });
    auto app = builder.backend(make_default_backend()).build(std::move(context));
    ASSERT_TRUE(app) << app.error();

    const auto saved = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads)) names.insert(entry.path().filename());
        return names;
    };
    const std::set<std::string> expected_files{"report.pdf", "report (1).pdf", "report (2).pdf"};
    // Every other page's download is refused with a line as it starts; one saved by mistake has none.
    const std::size_t refusals = windows.size() - 2;  // all but our own page and the asset page
    std::vector<std::string> reports;
    StderrToFile err_file(home / "stderr");
    // Waits for every window's report, then up to 30 s for the files and the refusal lines. The
    // wait's result is ignored because the assertions after the loop decide, and exit(0) is sent
    // either way.
    std::thread watcher([&] {
        reports = server.wait_for_reports(windows.size(), 60s);
        (void)tarnwick::testing::wait_until(
            [&] {
                return saved() == expected_files &&
                       count_lines_starting(err_file.text(), "Refused a download started by ") >= refusals;
            },
            30s);
        app->handle().exit(0);
    });
    const int code = app->run_return(nullptr);
    watcher.join();
    // Releasing before the assertions puts standard error back for gtest's own output, while err
    // keeps what the run wrote.
    const std::string err = err_file.release();
    EXPECT_EQ(code, 0);
    ASSERT_EQ(reports.size(), windows.size()) << err;

    const std::string refused = "Command echo not allowed by ACL";
    const std::string no_grant = "Command plugin:window|title not allowed by ACL";
    const struct {
        const char* from;
        Json echo;
        Json title;
    } cases[] = {
        {"own", {{"ok", {{"from", "own"}}}}, {{"error", no_grant}}},
        {"v4", {{"error", refused}}, {{"error", no_grant}}},
        {"v6", {{"error", refused}}, {{"error", no_grant}}},
        {"front", {{"error", refused}}, {{"error", no_grant}}},
        {"assets", {{"error", refused}}, {{"error", no_grant}}},
        // The asset scheme is the shell's own origin: local, so the grant admits the call (the built-in
        // plug-in has no body), but it is no server of ours.
        {"asset", {{"error", refused}}, {{"error", "Command title not found"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Skipped, like the window itself, when there is no IPv6 port.
        if (std::string(c.from) == "v6" && server.v6_port() == 0) continue;
        const Json results = report_from(reports, c.from)["results"];
        EXPECT_EQ(results["echo"], c.echo);
        EXPECT_EQ(results["title"], c.title);
    }
    // Only the own page's calls may reach the recorder; a call from any other page would carry a
    // different from.
    for (const auto& [name, payload] : recorder.calls()) EXPECT_EQ(payload, (Json{{"from", "own"}})) << name;

    EXPECT_EQ(saved(), expected_files);
    // The earlier file keeps its content and the second copy holds the server's file, so no
    // download overwrote a taken name.
    std::ifstream precious(downloads / "report.pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "precious");
    std::ifstream copy(downloads / "report (2).pdf");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "content of report.pdf");
    EXPECT_THAT(err, ::testing::HasSubstr("Refused a download started by http://127.0.0.2:"));
}

}  // namespace
}  // namespace tarnwick::shell::testing

namespace tarnwick::shell::testing {
namespace {

// A download is judged by the frame that starts it and the address it fetches: our page saves its
// own link, blob: and data: addresses; another program's frame inside it saves nothing, not our
// server's file either, nor by navigating itself to an attachment; and our page sending the top
// window to that program's attachment saves nothing.
TEST(Webview, only_our_servers_documents_save_and_only_what_our_servers_or_they_made) {
    if (!have_display()) GTEST_SKIP() << "no DISPLAY: the web-view tests need an X server (run under xvfb-run)";
    tarnwick::testing::TempDir home;
    tarnwick::testing::set_env_var("HOME", home.path().string());
    tarnwick::testing::set_env_var("XDG_CONFIG_HOME", (home / "config").string());
    const auto downloads = home / "Downloads";
    std::filesystem::create_directories(downloads);

    PageServer server(TARNWICK_FIXTURES_DIR "/page_server.py");
    // The v4 port is passed in the query so the page can address the other program's server.
    const std::string page = server.main_url("/downloads?v4=" + std::to_string(server.v4_port()));
    Builder builder;
    builder.own_servers([&](AppHandle&, std::uint16_t port) { return port == server.main_port(); });
    builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(WindowBuilder(app, "main", *Url::parse(page)).title("Downloads").build());
        return {};
    });
    auto app = builder.backend(make_default_backend()).build(test_context());
    ASSERT_TRUE(app) << app.error();

    const auto saved = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads)) names.insert(entry.path().filename());
        return names;
    };
    // Only the own page's link, blob: and data: downloads are expected to be saved.
    const std::set<std::string> expected_files{"own-link.txt", "own-blob.txt", "own-data.txt"};
    std::vector<std::string> reports;
    StderrToFile err_file(home / "stderr");
    std::thread watcher([&] {
        // One report, from the top page.
        reports = server.wait_for_reports(1, 60s);
        // The top window's navigation to the other program's attachment comes after the report; its
        // refusal is the last of the six.
        (void)tarnwick::testing::wait_until(
            [&] {
                return saved() == expected_files &&
                       count_lines_starting(err_file.text(), "Refused a download started by ") >= 6;
            },
            30s);
        app->handle().exit(0);
    });
    const int code = app->run_return(nullptr);
    watcher.join();
    const std::string err = err_file.release();
    EXPECT_EQ(code, 0);
    ASSERT_EQ(reports.size(), 1u) << err;
    EXPECT_EQ(saved(), expected_files) << err;
    for (const auto& name : expected_files) {
        SCOPED_TRACE(name);
        std::ifstream file(downloads / name);
        const std::string content(std::istreambuf_iterator<char>(file), {});
        // Each saved file must hold one of the three contents; which name holds which is not
        // checked here.
        EXPECT_THAT(content, ::testing::AnyOf("content of own-link.txt", "own blob", "own data"));
    }
    // The frame's link, blob:, data:, our server's file and its own navigation, and the top window's
    // navigation; the frame's try at our page's blob: address WebKit itself refuses, before it starts.
    const std::string other = "http://127.0.0.2:" + std::to_string(server.v4_port());
    const std::string tail = ": only pages of the launcher's own servers may save files";
    EXPECT_EQ(count_lines_starting(err, "Refused a download started by "), 6u) << err;
    // The frame's data: download has no referrer, so it is named by the fixed phrase. The frame's
    // other tries name its origin with a trailing slash, and the top window's navigation names our
    // own page's address as its starter.
    EXPECT_THAT(err, ::testing::HasSubstr("Refused a download started by a page without an address" + tail));
    EXPECT_THAT(err, ::testing::HasSubstr("Refused a download started by " + other + "/" + tail));
    EXPECT_THAT(err, ::testing::HasSubstr("Refused a download started by " + server.main_url() + tail));
}

}  // namespace
}  // namespace tarnwick::shell::testing
