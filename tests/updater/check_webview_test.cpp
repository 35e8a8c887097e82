// The update checker's page API in a real web view (gtk back-end under X): a local page checks for an
// update through window.tarnwick.updater and downloads it, reporting what it got.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/try.hpp"
#include "check_test_support.hpp"
#include "download_test_support.hpp"
#include "platform/env.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "updater/plugin.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::EndpointServer;
using testing::Route;

// The page reports each finding as a GET /report?<json>, which the endpoint server logs.
constexpr std::string_view kPage = R"html(<!doctype html><meta charset="utf-8"><title>updater page</title>
<script>
const report = (what) => fetch("/report?" + encodeURIComponent(JSON.stringify(what)));
(async () => {
  const shell = window.tarnwick;
  if (!shell || !shell.updater) {
    report({shell: typeof shell, updater: shell ? typeof shell.updater : "none"});
    return;
  }
  try {
    const update = await shell.updater.check({headers: {"X-From-Page": "yes"}, timeout: 10000});
    const events = [];
    let downloadError = null;
    try {
      await update.download((event) => events.push(event));
    } catch (error) {
      downloadError = error;
    }
    let installError = null;
    try {
      await update.install();
    } catch (error) {
      installError = error;
    }
    report({isUpdate: update instanceof shell.updater.Update, rid: update.rid, currentVersion: update.currentVersion,
            version: update.version, date: update.date, body: update.body, rawJson: update.rawJson,
            events, downloadError, installError});
  } catch (error) {
    report({checkError: error});
  }
})();
</script>)html";

// Polls the endpoint's log every 100 ms until the deadline and returns the first request to
// /report, percent-decoded by hand and parsed as JSON; nullopt means no report arrived in time.
std::optional<Json> wait_for_report(const EndpointServer& server, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const auto& request : server.requests()) {
            constexpr std::string_view kPrefix = "/report?";
            if (!request.target.starts_with(kPrefix)) continue;
            std::string text, encoded = request.target.substr(kPrefix.size());
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                // A % with two characters after it is read as one hex byte, so %7B becomes {; a %
                // too close to the end is kept as is.
                if (encoded[i] == '%' && i + 2 < encoded.size()) {
                    text += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    text += encoded[i];
                }
            }
            // Only the first report counts; each path through the page script sends exactly one.
            return Json::parse(text);
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Runs the page of `server` in a real window with the given page scripts until it reports.
std::optional<Json> run_page(const EndpointServer& server, std::vector<std::string_view> scripts) {
    const std::string origin = "http://localhost:" + std::to_string(server.port()) + "/";
    // The key is a placeholder no download can be verified with; plain http endpoints are allowed.
    shell::AppContext context = testing::updater_app_context({{"endpoints", {server.url("latest")}},
                                                              {"pubkey", "TARNWICK_UPDATE_PUBLIC_KEY_PLACEHOLDER_"},
                                                              {"dangerousInsecureTransportProtocol", true}});
    context.config.frontend_location = *base::Url::parse(origin);
    context.config.global_page_api = true;
    // Whether window.tarnwick exists depends on these scripts; with none, the page finds it
    // undefined.
    context.page_api_scripts = std::move(scripts);

    shell::Builder builder;
    builder.plugin(updater_plugin_build());
    // Only the endpoint server's port makes this predicate true.
    builder.own_servers([&](shell::AppHandle&, std::uint16_t port) { return port == server.port(); });
    builder.setup([&](shell::AppHandle& app) -> std::expected<void, std::string> {
        TARNWICK_TRY(
            shell::WindowBuilder(app, "main", *base::Url::parse(origin + "index")).title("Updater page").build());
        return {};
    });
    auto app = builder.backend(shell::make_default_backend()).build(std::move(context));
    if (!app) throw std::runtime_error(app.error());
    std::optional<Json> report;
    // The watcher ends the run whether or not a report came, so run_return always returns. After
    // the join, the report written on that thread can be read here.
    std::thread watcher([&] {
        report = wait_for_report(server, 60s);
        app->handle().exit(0);
    });
    app->run_return(nullptr);
    watcher.join();
    return report;
}

class check_webview : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::env_var_os("DISPLAY"))
            GTEST_SKIP() << "no DISPLAY: the web-view tests need an X server (xvfb-run)";
        // Every run loads /index, served as HTML from this route. The member server is constructed
        // before SetUp, so it starts even when the test is skipped.
        server_.route("index", Route{.body = std::string(kPage), .headers = {{"Content-Type", "text/html"}}});
    }
    EndpointServer server_;
};

// The manifest's v1.0.4 is reported as 1.0.4, while the date keeps its +05:30 offset. rawJson is
// the whole manifest, extra field included. The 13 in contentLength and chunkLength is the length
// of package bytes.
TEST_F(check_webview, a_local_page_checks_and_downloads_through_the_page_api) {
    const std::string manifest = R"({"version":"v1.0.4","notes":"Fixes","pub_date":"2024-03-01T10:00:00+05:30",)"
                                 R"("url":")" +
                                 server_.url("package") + R"(","signature":"c2ln","extra":[1.50]})";
    server_.route("latest", Route{.body = manifest});
    server_.route("package", Route{.body = "package bytes"});

    auto report = run_page(server_, {tarnwick::shell::bridge::page_api_script()});
    ASSERT_TRUE(report) << "the page did not report in time";
    SCOPED_TRACE(report->dump());
    ASSERT_FALSE(report->contains("checkError"));
    EXPECT_EQ((*report)["isUpdate"], true);
    EXPECT_TRUE((*report)["rid"].is_number_unsigned());
    EXPECT_EQ((*report)["currentVersion"], "1.0.3");
    EXPECT_EQ((*report)["version"], "1.0.4");
    EXPECT_EQ((*report)["date"], "2024-03-01T10:00:00+05:30");
    EXPECT_EQ((*report)["body"], "Fixes");
    EXPECT_EQ((*report)["rawJson"], Json::parse(manifest));
    // The placeholder key cannot verify anything: the download fails after its last progress message.
    EXPECT_EQ((*report)["events"], Json::parse(R"([{"event":"Started","data":{"contentLength":13}},
        {"event":"Progress","data":{"chunkLength":13}},{"event":"Finished"}])"));
    // Offset 8 is where the first underscore sits in the key
    // TARNWICK_UPDATE_PUBLIC_KEY_PLACEHOLDER_.
    EXPECT_EQ((*report)["downloadError"], "Invalid symbol 95, offset 8.");
    // The failed download stored nothing, so install is refused.
    EXPECT_EQ((*report)["installError"], "Update.install called before Update.download");

    // The last request for /latest decides: it must carry the header the page passed to check().
    bool header_sent = false;
    for (const auto& request : server_.requests())
        if (request.target == "/latest") header_sent = request.header("X-From-Page") == "yes";
    EXPECT_TRUE(header_sent);
}

TEST_F(check_webview, without_the_shells_global_the_script_adds_nothing) {
    // With no page script, window.tarnwick is absent and the page reports that without touching
    // the updater.
    auto report = run_page(server_, {});
    ASSERT_TRUE(report) << "the page did not report in time";
    EXPECT_EQ(*report, (Json{{"shell", "undefined"}, {"updater", "none"}}));
}

}  // namespace
}  // namespace tarnwick::updater
