// The download and installation commands reached from a local page through the shell (headless
// back-end): check, download with its channel messages, install and download_and_install, with the
// hand-off and the end of the process recorded instead of performed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "download_test_support.hpp"
#include "manifest/context_builder.hpp"
#include "shell/app.hpp"
#include "tests/support/headless.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/installer_args.hpp"
#include "updater/pending_update.hpp"
#include "updater/plugin.hpp"

namespace tarnwick::updater {
namespace {

using base::Json;
using testing::TempDir;

constexpr const char* kLocalPage = "http://localhost:8100/";
constexpr const char* kWindowPage = "http://127.0.0.1:8100/";
// Its first underscore is at offset 7, the offset the placeholder-key test expects in the
// decoder's error for this key.
constexpr const char* kPlaceholder = "REPLACE_WITH_THE_UPDATER_PUBLIC_KEY_NOW";
// 13 bytes of text plus 200,000 filler bytes, 200,013 in all; download messages and stored bytes
// are checked against this size.
const std::string kPackage = "MZ installer " + std::string(200'000, 'i');

// What the installation did in place of the hand-off and the end of the process, and the run events.
struct Record {
    // Guards every field: the hand-off, exit and run-event callbacks push from the application's
    // side while the test thread reads.
    std::mutex mutex;
    std::vector<HandOff> hand_offs;
    std::vector<int> exit_codes;
    std::vector<shell::RunEventKind> events;
};

// A headless application with the update checker, its loop on a thread of its own.
class UpdaterApp {
public:
    UpdaterApp(Json settings, const std::filesystem::path& temp, Record& record)
        : UpdaterApp(testing::updater_app_context(std::move(settings)), temp, record) {}
    // The control is taken before the backend moves into the builder. The loop runs on its own
    // thread, and the constructor returns only once it is running, so call() never races startup.
    UpdaterApp(shell::AppContext context, const std::filesystem::path& temp, Record& record) : record_(record) {
        auto backend = shell::make_headless_backend();
        control_ = backend->control();
        shell::Builder builder;
        builder.plugin(updater_plugin_build());
        builder.own_servers([](shell::AppHandle&, std::uint16_t port) { return port == 8100; });
        // Installation services are replaced. The temp folder is the test's own, every environment
        // variable reads as unset, and the hand-off and exit are recorded instead of performed, so
        // a test goes on after an install.
        builder.manage(InstallServices{
            .temp_dir = [temp]() -> std::expected<std::filesystem::path, std::string> { return temp; },
            .env_var = [](const char*) -> std::optional<std::string> { return std::nullopt; },
            .hand_off =
                [&record](const HandOff& h) {
                    std::lock_guard lock(record.mutex);
                    record.hand_offs.push_back(h);
                },
            .exit =
                [&record](int code) {
                    std::lock_guard lock(record.mutex);
                    record.exit_codes.push_back(code);
                },
        });
        auto built = builder.backend(std::move(backend)).build(std::move(context));
        if (!built) throw std::runtime_error(built.error());
        app_ = std::make_unique<shell::App>(std::move(*built));
        loop_ = std::thread([this] {
            // Each run event's kind is recorded so tests can count Exit events.
            app_->run_return([this](shell::AppHandle&, shell::RunEvent event) {
                std::lock_guard lock(record_.mutex);
                record_.events.push_back(event.kind);
            });
        });
        control_->wait_until_running();
    }
    // The loop thread captures this, so it is stopped and joined before the members go away.
    ~UpdaterApp() {
        app_->handle().exit(0);
        loop_.join();
    }
    // The answer as "ok <json>" or "error <json>".
    std::string call(std::string command, Json args, std::string url = kLocalPage) {
        // Posted for window main from the given page address, which the ACL judges; get waits for
        // the answer. An error is dumped as JSON, so its text arrives quoted, as in error "...".
        auto answer =
            control_
                ->post_request(shell::HeadlessRequest{"main", "", std::move(url), app_->handle().request_key(),
                                                      std::move(command), std::move(args)})
                .get();
        return answer ? "ok " + *answer : "error " + answer.error().dump();
    }
    // Throws unless the answer is an object, as when the check finds no update; the object's rid
    // is the pending update's resource id.
    std::uint32_t check() {
        const auto answer = call("plugin:updater|check", Json::object());
        if (!answer.starts_with("ok {")) throw std::runtime_error(answer);
        return Json::parse(answer.substr(3))["rid"].get<std::uint32_t>();
    }
    // Picks this channel's messages out of every channel message the headless control has seen.
    std::vector<Json> messages(std::uint32_t channel) const {
        std::vector<Json> out;
        for (const auto& m : control_->channel_messages())
            if (m.channel_id == channel) out.push_back(m.message);
        return out;
    }
    shell::AppHandle& handle() { return app_->handle(); }

private:
    Record& record_;
    std::shared_ptr<shell::HeadlessControl> control_;
    std::unique_ptr<shell::App> app_;
    std::thread loop_;
};

// The JSON shape a command reads as a channel; a plain string in its place is refused with
// expected a channel.
Json channel(std::uint32_t id) { return {{"__tarnwickChannel", id}}; }

class DownloadCommands : public ::testing::Test {
protected:
    // One package site serves every test. latest.json names the raw package and latest-zip.json a
    // ZIP, each signed with the site's key.
    static void SetUpTestSuite() {
        site_ = std::make_unique<testing::PackageSite>();
        site_->put("pkg", kPackage);
        const Json manifest{
            {"version", "1.2.0"}, {"url", site_->server.url("/files/pkg")}, {"signature", site_->key.sign(kPackage)}};
        site_->put("latest.json", manifest.dump());

        // A ZIP whose installer is a script that reports how it was started, first whether the server
        // named in SERVER_PORT still answers.
        const std::string script =
            "#!/bin/sh\n"
            "if [ -n \"$SERVER_PORT\" ]; then if " + testing::shell_quote(tarnwick::testing::python3().string()) +
            " -c 'import socket, sys; sys.exit(socket.socket().connect_ex((\"127.0.0.1\", int(sys.argv[1]))) == 0)' "
            "\"$SERVER_PORT\"; then echo closed; else echo open; fi > \"$REPORT.port\"; fi\n"
            "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$REPORT.tmp\" && mv \"$REPORT.tmp\" "
            "\"$REPORT\"\n";
        // Tracing the script: connect_ex returns 0 when something answers, so python exits with
        // status 1 and the shell writes open; a refused connection exits 0 and writes closed.
        // Arguments go to $REPORT.tmp and are then renamed to $REPORT, so a waiting test never
        // reads a partial list.
        const auto zip = testing::make_zip({{.name = "setup.exe", .content = script, .mode = 0755}});
        const std::string zip_bytes(zip.begin(), zip.end());
        site_->put("pkg.zip", zip_bytes);
        const Json zip_manifest{{"version", "1.2.0"},
                                {"url", site_->server.url("/files/pkg.zip")},
                                {"signature", site_->key.sign(zip_bytes)}};
        site_->put("latest-zip.json", zip_manifest.dump());
    }
    static void TearDownTestSuite() { site_.reset(); }
    // An empty argument means the site's own key, so this helper never yields an empty pubkey.
    static Json settings(std::string pubkey = "") {
        return {{"endpoints", {site_->server.url("/files/latest.json")}},
                {"pubkey", pubkey.empty() ? site_->key.pubkey_setting() : pubkey},
                {"dangerousInsecureTransportProtocol", true}};
    }
    // Counts logged lines containing application/octet-stream; the refusal test compares the count
    // before and after its cases.
    std::size_t requests_for_package() const {
        std::size_t n = 0;
        for (const auto& line : site_->server.request_log())
            if (line.find("application/octet-stream") != std::string::npos) ++n;
        return n;
    }

    TempDir temp_;
    Record record_;
    static inline std::unique_ptr<testing::PackageSite> site_;
};

// Started must carry the full 200,013, and Finished must come last. The Progress messages between
// must sum to the same length, however the bytes were split.
void expect_download_messages(const std::vector<Json>& messages) {
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().dump(),
              Json({{"event", "Started"}, {"data", {{"contentLength", kPackage.size()}}}}).dump());
    EXPECT_EQ(messages.back().dump(), R"({"event":"Finished"})");
    std::size_t sum = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) sum += messages[i]["data"]["chunkLength"].get<std::size_t>();
    EXPECT_EQ(sum, kPackage.size());
}

TEST_F(DownloadCommands, download_then_install_hands_the_verified_installer_over_and_ends_with_code_0) {
    UpdaterApp app(settings(), temp_.path(), record_);
    const auto rid = app.check();
    const auto downloaded = app.call("plugin:updater|download", {{"rid", rid}, {"onEvent", channel(7)}});
    ASSERT_TRUE(downloaded.starts_with("ok ")) << downloaded;
    // download answers with the stored package's resource id as a bare number.
    const auto bytes_rid = Json::parse(downloaded.substr(3)).get<std::uint32_t>();
    expect_download_messages(app.messages(7));
    auto stored = app.handle().resources("main").get<DownloadedPackage>(bytes_rid);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes.view(), kPackage);

    EXPECT_EQ(app.call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", bytes_rid}}), "ok null");
    std::lock_guard lock(record_.mutex);
    ASSERT_EQ(record_.hand_offs.size(), 1u);
    const auto& h = record_.hand_offs[0];
    EXPECT_EQ(h.kind, PackageKind::Nsis);
    // The file name is built from Tarnwick and the manifest's version 1.2.0.
    EXPECT_EQ(h.installer.filename(), "Tarnwick-1.2.0-installer.exe");
    // The running program's arguments (this test's own) follow, escaped, without the program itself.
    std::string parameters = "/P /R /UPDATE /ARGS";
    const auto& args = app.handle().args();
    for (std::size_t i = 1; i < args.size(); ++i) parameters += " " + escape_nsis_arg(args[i]);
    EXPECT_EQ(h.command.parameters, parameters);
    EXPECT_EQ(testing::read_file(h.installer), kPackage);
    // Exactly one exit, with code 0, stands in for the end of the process.
    EXPECT_EQ(record_.exit_codes, std::vector<int>{0});
    // The clean-up before exit released the page's resources, and no Exit run event was delivered.
    EXPECT_FALSE(app.handle().resources("main").get<PendingUpdate>(rid));
    EXPECT_EQ(std::count(record_.events.begin(), record_.events.end(), shell::RunEventKind::Exit), 0);
}

TEST_F(DownloadCommands, download_and_install_does_both_in_one_call) {
    UpdaterApp app(settings(), temp_.path(), record_);
    const auto rid = app.check();
    // One call downloads, with messages on channel 3, and installs; the same single hand-off and
    // exit 0 follow.
    EXPECT_EQ(
        app.call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", channel(3)}, {"timeout", 30000u}}),
        "ok null");
    expect_download_messages(app.messages(3));
    std::lock_guard lock(record_.mutex);
    ASSERT_EQ(record_.hand_offs.size(), 1u);
    EXPECT_EQ(testing::read_file(record_.hand_offs[0].installer), kPackage);
    EXPECT_EQ(record_.exit_codes, std::vector<int>{0});
}

// A placeholder key fails every download after Finished, with the decoder's text at its first
// underscore; nothing is stored or installed. Both the program's own compiled settings (only the
// endpoint moved to the local server) and a placeholder of a test's own, through both commands.
TEST_F(DownloadCommands, a_placeholder_key_fails_after_finished_and_nothing_is_stored_or_installed) {
    struct Case {
        std::string what;
        bool compiled;
        std::string command;
    };
    const std::vector<Case> cases{
        {"the compiled settings, download", true, "plugin:updater|download"},
        {"the compiled settings, download_and_install", true, "plugin:updater|download_and_install"},
        {"another placeholder, download", false, "plugin:updater|download"},
        {"another placeholder, download_and_install", false, "plugin:updater|download_and_install"},
    };
    std::uint32_t channel_id = 20;
    // Each case starts its own app and record, so one case's hand-offs and exits never show in
    // another; channel ids 21 to 24 keep each case's messages apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<shell::AppContext> context;
        std::string placeholder = kPlaceholder;
        if (c.compiled) {
            // The compiled context keeps its own pubkey, read back as the placeholder; only its
            // endpoints move to the local site, with http allowed.
            manifest::build_app_context(context, manifest::embedded_assets());
            ASSERT_TRUE(context.has_value());
            auto& updater_settings = context->config.plugin_settings.at("updater");
            placeholder = updater_settings.at("pubkey").get<std::string>();
            updater_settings["endpoints"] = Json::array({site_->server.url("/files/latest.json")});
            updater_settings["dangerousInsecureTransportProtocol"] = true;
        } else {
            context = testing::updater_app_context(settings(kPlaceholder));
        }
        Record record;
        UpdaterApp app(std::move(*context), temp_.path(), record);
        const auto rid = app.check();
        ++channel_id;
        EXPECT_EQ(app.call(c.command, {{"rid", rid}, {"onEvent", channel(channel_id)}}),
                  "error \"Invalid symbol 95, offset " + std::to_string(placeholder.find('_')) + ".\"");
        expect_download_messages(app.messages(channel_id));
        // The next resource id would have been the package's.
        EXPECT_EQ(app.call("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", rid + 1}}),
                  "error \"The resource id " + std::to_string(rid + 1) + " is invalid.\"");
        std::lock_guard lock(record.mutex);
        EXPECT_TRUE(record.hand_offs.empty());
        EXPECT_TRUE(record.exit_codes.empty());
    }
}

// The real end of the road in a process of its own: the installer starts, the process ends with code 0,
// no Exit run event is delivered and the server that was running keeps running.
// The servers hold the program's files and ports: they are stopped before the installer starts.
TEST_F(DownloadCommands, the_hand_off_stops_every_server_before_the_installer_starts_and_ends_with_code_0) {
    const auto report = temp_ / "report.txt";
    testing::write_file(temp_ / "tmp/.keep", "");
    // REPORT and TMPDIR reach the child through the shell; std::system returns 0 only when the
    // child itself exits with code 0.
    const std::string command = "REPORT=" + testing::shell_quote(report.string()) +
                                " TMPDIR=" + testing::shell_quote((temp_ / "tmp").string()) + " " +
                                testing::shell_quote(INSTALL_HANDOFF_CHILD) + " --through-shell " +
                                testing::shell_quote(site_->server.url("/files/latest-zip.json")) + " " +
                                testing::shell_quote(site_->key.pubkey_setting());
    // Output to a file: a server left running would inherit it and hold a pipe open.
    const int status = std::system((command + " > " + testing::shell_quote((temp_ / "out.txt").string())).c_str());
    const std::string output = testing::read_file(temp_ / "out.txt");
    EXPECT_EQ(status, 0) << output;

    unsigned port = 0;
    // sscanf takes the port from the first line, and the whole output must then be that single
    // line.
    ASSERT_EQ(std::sscanf(output.c_str(), "server %u\n", &port), 1) << output;
    EXPECT_EQ(output, "server " + std::to_string(port) + "\n");  // no Exit event, no answer, no loop end

    // The installer may still be running when the child ends, so the report is awaited. Its first
    // lines are the installer arguments, then the child's own --through-shell.
    const auto started = tarnwick::testing::wait_for_file(report);
    ASSERT_TRUE(started.has_value());
    EXPECT_TRUE(started->starts_with("[/P]\n[/R]\n[/UPDATE]\n[/ARGS]\n[--through-shell]\n")) << *started;
    // closed means the script's connection to SERVER_PORT was refused, so nothing listened there
    // when the installer started.
    EXPECT_EQ(testing::read_file(report.string() + ".port"), "closed\n") << "the installer met a running server";
}

TEST_F(DownloadCommands, wrong_ids_arguments_and_pages_are_refused_with_their_texts) {
    UpdaterApp app(settings(), temp_.path(), record_);
    const auto rid = app.check();
    // One real download comes first, so bytes_rid is a valid package id the cases can misuse.
    const auto downloaded = app.call("plugin:updater|download", {{"rid", rid}, {"onEvent", channel(1)}});
    const auto bytes_rid = Json::parse(downloaded.substr(3)).get<std::uint32_t>();
    const auto invalid = [](std::uint32_t id) {
        return "error \"The resource id " + std::to_string(id) + " is invalid.\"";
    };
    struct Case {
        std::string name;
        std::string command;
        Json args;
        std::string url;
        std::string answer;
    };
    // Resource ids are typed: an unknown id, a package id given as an update and the reverse all
    // give the same invalid-id text. Missing or non-channel onEvent values, a bad header name and
    // the window's own page are refused too.
    const std::vector<Case> cases{
        {"unknown pending update", "download", {{"rid", 999u}, {"onEvent", channel(2)}}, kLocalPage, invalid(999)},
        {"a package id as the update",
         "download",
         {{"rid", bytes_rid}, {"onEvent", channel(2)}},
         kLocalPage,
         invalid(bytes_rid)},
        {"an update id as the package", "install", {{"updateRid", rid}, {"bytesRid", rid}}, kLocalPage, invalid(rid)},
        {"a package id as the update to install",
         "install",
         {{"updateRid", bytes_rid}, {"bytesRid", bytes_rid}},
         kLocalPage,
         invalid(bytes_rid)},
        {"no channel",
         "download",
         {{"rid", rid}},
         kLocalPage,
         "error \"command download missing required key onEvent\""},
        {"a channel that is not one",
         "download_and_install",
         {{"rid", rid}, {"onEvent", "x"}},
         kLocalPage,
         "error \"invalid args `onEvent` for command `download_and_install`: invalid type: string \\\"x\\\", expected "
         "a channel\""},
        {"a bad header",
         "download",
         {{"rid", rid}, {"onEvent", channel(2)}, {"headers", Json::array({Json::array({"Bad Name", "v"})})}},
         kLocalPage,
         "error \"invalid HTTP header name\""},
        {"the window's own page",
         "download",
         {{"rid", rid}, {"onEvent", channel(2)}},
         kWindowPage,
         "error \"Command plugin:updater|download not allowed by ACL\""},
        {"the window's own page installing",
         "install",
         {{"updateRid", rid}, {"bytesRid", bytes_rid}},
         kWindowPage,
         "error \"Command plugin:updater|install not allowed by ACL\""},
    };
    // The baseline is taken after the real download, so any refused case that fetched the package
    // would raise the count.
    const auto before = requests_for_package();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app.call("plugin:updater|" + c.command, c.args, c.url), c.answer);
    }
    EXPECT_EQ(requests_for_package(), before);
    // Channel 2 is used only by refused cases, so it must have received nothing.
    EXPECT_TRUE(app.messages(2).empty());
    std::lock_guard lock(record_.mutex);
    EXPECT_TRUE(record_.hand_offs.empty());
}

}  // namespace
}  // namespace tarnwick::updater
