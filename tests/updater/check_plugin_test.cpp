// The "updater" plug-in inside the shell (headless back-end): the check command reached through the
// page request path, its answers, its refusals and its settings at build time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "check_test_support.hpp"
#include "download_test_support.hpp"
#include "shell/app.hpp"
#include "shell/worker_pool.hpp"
#include "tests/support/headless.hpp"
#include "updater/pending_update.hpp"
#include "updater/plugin.hpp"

namespace tarnwick::updater {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::EndpointServer;
using testing::Route;

// Port 8100 on "localhost", which build_app's own_servers hook claims; checks from this page are
// allowed.
constexpr const char* kLocalPage = "http://localhost:8100/";
// The same port on 127.0.0.1. The ACL refuses the plug-in's check from this URL, yet the program's
// own "ping" is answered from it.
constexpr const char* kWindowPage = "http://127.0.0.1:8100/";

// control is filled from the backend before the backend is moved into the builder, so the caller
// holds it whether or not build succeeds. A failed build returns the error text that the
// refused-settings test searches.
std::expected<shell::App, std::string> build_app(Json settings, std::shared_ptr<shell::HeadlessControl>& control) {
    auto backend = shell::make_headless_backend();
    control = backend->control();
    shell::Builder builder;
    builder.plugin(updater_plugin_build());
    // Any server on port 8100 counts as the program's own, whatever the host.
    builder.own_servers([](shell::AppHandle&, std::uint16_t port) { return port == 8100; });
    // A command of the program's own, answered on the main thread.
    builder.invoke_handler([](shell::CommandRequest request) {
        // Returning false leaves every other command, the plug-in's included, to the rest of the
        // request routing.
        if (request.message.command != "ping") return false;
        request.responder.resolve_json("pong");
        return true;
    });
    return builder.backend(std::move(backend)).build(testing::updater_app_context(std::move(settings)));
}

// A headless application with the plug-in, its loop on a thread of its own.
class UpdaterApp {
public:
    // Build failure throws so the test fails at construction. wait_until_running is needed after
    // starting the loop thread; without it a request could be posted before the loop takes any.
    explicit UpdaterApp(Json settings) {
        auto built = build_app(std::move(settings), control_);
        if (!built) throw std::runtime_error(built.error());
        app_ = std::make_unique<shell::App>(std::move(*built));
        // run_return blocks this thread until the application exits.
        loop_ = std::thread([this] { app_->run_return(nullptr); });
        control_->wait_until_running();
    }
    // exit then join; the quit test shows this also ends checks still waiting on their endpoints.
    ~UpdaterApp() {
        app_->handle().exit(0);
        loop_.join();
    }
    // Posts the command for window "main" from `url` and returns a future that settles with the
    // answer the page would receive.
    std::future<shell::InvokeResponse> call(std::string command, Json args = Json::object(),
                                            std::string url = kLocalPage) {
        return control_->post_request(shell::HeadlessRequest{"main", "", std::move(url), app_->handle().request_key(),
                                                             std::move(command), std::move(args)});
    }
    shell::AppHandle& handle() { return app_->handle(); }

private:
    // Filled by build_app and used to post requests and to wait for the loop.
    std::shared_ptr<shell::HeadlessControl> control_;
    std::unique_ptr<shell::App> app_;
    std::thread loop_;
};

// "dangerousInsecureTransportProtocol" lets the loopback http endpoints through; the
// refused-settings test shows an http endpoint failing without it.
Json settings_for(const std::vector<std::string>& endpoints) {
    return {{"active", true},
            {"dialog", true},
            {"endpoints", endpoints},
            {"pubkey", "PLACEHOLDER"},
            {"dangerousInsecureTransportProtocol", true}};
}

// Error values are JSON too, so an error string appears quoted and escaped after "error ".
std::string text_of(const shell::InvokeResponse& response) {
    return response ? "ok " + *response : "error " + response.error().dump();
}

// The header goes in as an array of name/value pairs. The answer's rid names the pending update in
// the "main" window's resources, and the same header reaches both that update and the endpoint's
// request.
TEST(check_plugin, a_local_page_gets_the_update_and_its_pending_update_is_kept) {
    EndpointServer server;
    server.route("latest",
                 Route{.body = R"({"version":"1.0.4","notes":"n","url":"https://p.example/x","signature":"s"})"});
    UpdaterApp app(settings_for({server.url("latest")}));

    auto answer =
        app.call("plugin:updater|check", {{"headers", Json::array({Json::array({"X-Channel", "beta"})})}}).get();
    ASSERT_TRUE(answer) << text_of(answer);
    auto info = Json::parse(*answer);
    // rid is chosen by the application, so the expected object copies it rather than fixing a
    // number.
    ASSERT_TRUE(info["rid"].is_number_unsigned());
    EXPECT_EQ(
        info.dump(),
        Json({{"rid", info["rid"]},
              {"currentVersion", "1.0.3"},
              {"version", "1.0.4"},
              {"date", nullptr},
              {"body", "n"},
              {"rawJson", {{"version", "1.0.4"}, {"notes", "n"}, {"url", "https://p.example/x"}, {"signature", "s"}}}})
            .dump());
    auto pending = app.handle().resources("main").get<PendingUpdate>(info["rid"].get<std::uint32_t>());
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->version, "1.0.4");
    EXPECT_EQ(pending->headers.get("X-Channel"), "beta");
    EXPECT_EQ(server.requests().back().header("X-Channel"), "beta");
}

TEST(check_plugin, answers_and_refusals_reach_the_page_as_json) {
    EndpointServer server;
    server.route("none", Route{.status = 204});
    server.route("older", Route{.body = R"({"version":"1.0.2","url":"https://p.example/x","signature":"s"})"});
    struct Case {
        std::string_view what;
        std::string endpoint;
        Json args;
        std::string url;
        std::string expected;
    };
    // Only the start of each answer is compared, so "ok {\"rid\":" matches whatever rid the update
    // gets. A negative time-out is refused while the arguments are parsed, before any fetch.
    const Case cases[] = {
        {"no update", "none", Json::object(), kLocalPage, "ok null"},
        {"an older version", "older", Json::object(), kLocalPage, "ok null"},
        {"an older version with downgrades allowed", "older", {{"allowDowngrades", true}}, kLocalPage, "ok {\"rid\":"},
        {"a bad header",
         "none",
         {{"headers", Json::array({Json::array({"X Bad", "v"})})}},
         kLocalPage,
         "error \"invalid HTTP header name\""},
        {"headers that are not pairs",
         "none",
         {{"headers", Json::array({"X"})}},
         kLocalPage,
         "error \"invalid args `headers` for command `check`: invalid type: string \\\"X\\\", expected a pair of a "
         "header name and a header value\""},
        {"a negative time-out",
         "none",
         {{"timeout", -1}},
         kLocalPage,
         "error \"invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64\""},
        {"the window's own page", "none", Json::object(), kWindowPage,
         "error \"Command plugin:updater|check not allowed by ACL\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new application per case, each pointed at that case's route.
        UpdaterApp app(settings_for({server.url(c.endpoint)}));
        auto before = server.requests().size();
        std::string answer = text_of(app.call("plugin:updater|check", c.args, c.url).get());
        EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected);
        // The ACL refusal must come before any request is sent: the server's count stays
        // unchanged.
        if (c.url == kWindowPage) {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST(check_plugin, a_check_waits_off_the_main_thread) {
    EndpointServer server;
    // The endpoint answers 204 only after 1500 ms, so the check is still waiting when ping is
    // asked at most 1 s later.
    server.route("slow", Route{.status = 204, .silent_ms = 1500});
    UpdaterApp app(settings_for({server.url("slow")}));
    auto check = app.call("plugin:updater|check");
    // The main thread still answers while the check waits for its endpoint.
    auto ping = app.call("ping", Json::object(), kWindowPage);
    ASSERT_EQ(ping.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(text_of(ping.get()), "ok \"pong\"");
    // Still pending after ping was answered, so the check ran off the main thread.
    EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(text_of(check.get()), "ok null");
}

TEST(check_plugin, stalled_checks_never_hold_back_a_later_one) {
    EndpointServer server;
    server.route("slow", Route{.status = 204, .silent_ms = 4000});
    server.route("quick", Route{.status = 204});
    // The target picks the route, so one endpoint serves both.
    UpdaterApp app(settings_for({server.url("{{target}}")}));
    std::vector<std::future<shell::InvokeResponse>> stalled;
    for (int i = 0; i < 10; ++i) stalled.push_back(app.call("plugin:updater|check", {{"target", "slow"}}));
    // Waits at most 100 × 20 ms = 2 s for all ten requests to arrive.
    for (int i = 0; i < 100 && server.requests().size() < 10; ++i) std::this_thread::sleep_for(20ms);
    // Ten checks are waiting on their endpoint; an eleventh and the program's own command still answer.
    auto quick = app.call("plugin:updater|check", {{"target", "quick"}});
    ASSERT_EQ(quick.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(text_of(quick.get()), "ok null");
    auto ping = app.call("ping", Json::object(), kWindowPage);
    ASSERT_EQ(ping.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(text_of(ping.get()), "ok \"pong\"");
    // Each stalled endpoint stays silent for 4000 ms, so none has settled yet.
    for (auto& check : stalled) EXPECT_EQ(check.wait_for(0s), std::future_status::timeout);
    for (auto& check : stalled) EXPECT_EQ(text_of(check.get()), "ok null");
}

// The number of threads of this process, as the kernel counts them.
std::size_t thread_count() {
    // Linux-specific; 0 is returned when the "Threads:" line is not found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
    return 0;
}

// kMaxWorkerThreads + 8 slow checks are posted. The expected text says 32 threads, so the first 32
// wait on their endpoint, the last 8 are refused within 2 s, and the process never gains more than
// 32 threads beyond its start.
TEST(check_plugin, checks_beyond_the_thread_cap_are_refused_at_once_and_the_threads_stay_bounded) {
    EndpointServer server;
    server.route("slow", Route{.status = 204, .silent_ms = 4000});
    server.route("quick", Route{.status = 204});
    UpdaterApp app(settings_for({server.url("{{target}}")}));
    const std::size_t before = thread_count();
    constexpr std::size_t kBeyond = 8;
    std::vector<std::future<shell::InvokeResponse>> checks;
    for (std::size_t i = 0; i < shell::kMaxWorkerThreads + kBeyond; ++i)
        checks.push_back(app.call("plugin:updater|check", {{"target", "slow"}}));
    // Requests are taken in order: those past the cap are answered at once, the others wait.
    for (std::size_t i = shell::kMaxWorkerThreads; i < checks.size(); ++i) {
        ASSERT_EQ(checks[i].wait_for(2s), std::future_status::ready) << i;
        EXPECT_EQ(text_of(checks[i].get()),
                  "error \"Command plugin:updater|check was not run: all 32 task threads are busy\"");
    }
    for (std::size_t i = 0; i < shell::kMaxWorkerThreads; ++i)
        EXPECT_EQ(checks[i].wait_for(0s), std::future_status::timeout) << i;
    EXPECT_LE(thread_count(), before + shell::kMaxWorkerThreads);
    auto ping = app.call("ping", Json::object(), kWindowPage);
    ASSERT_EQ(ping.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(text_of(ping.get()), "ok \"pong\"");
    // Each slow route answers 204 after 4000 ms, so the waiting checks end with no update.
    for (std::size_t i = 0; i < shell::kMaxWorkerThreads; ++i) EXPECT_EQ(text_of(checks[i].get()), "ok null");
    // The threads of the finished checks take the next ones; none is added.
    EXPECT_EQ(text_of(app.call("plugin:updater|check", {{"target", "quick"}}).get()), "ok null");
    // The extra check runs on a thread freed by the finished ones; the bound still holds.
    EXPECT_LE(thread_count(), before + shell::kMaxWorkerThreads);
}

TEST(check_plugin, a_thread_that_cannot_be_started_is_an_error_answer_for_that_check_only) {
    EndpointServer server;
    server.route("slow", Route{.status = 204, .silent_ms = 2000});
    // A user of its own whose process limit leaves the child room for a few threads only (the
    // limit counts every thread of the user; root is exempt, so root runs the child as another user).
    const std::string child = std::string(THREAD_LIMIT_CHILD) + " '" + server.url("slow") + "'";
    // As root, prlimit sets the limit and setpriv runs the child as another user. Otherwise
    // unshare -U gives the child a user namespace of its own before prlimit applies the limit.
    const std::string command = "if [ \"$(id -u)\" = 0 ]; then exec prlimit --nproc=6:6 setpriv --reuid=54321 "
                                "--regid=54321 --clear-groups -- " + child + "; else exec unshare -U prlimit "
                                "--nproc=6:6 -- " + child + "; fi";
    // The child's standard output is read line by line, each answer or event on its own line.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> lines;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) {
        std::string line(buffer.data());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    // pclose returns the child's wait status; 0 means it exited normally with code 0.
    const int status = ::pclose(pipe);
    // Ten check answers, then the ping answer, then the exit line.
    ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(lines);
    const std::string refused =
        "error \"Command plugin:updater|check was not run: no thread could be started for it: Resource temporarily "
        "unavailable\"";
    std::size_t ran = 0, refusals = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(lines[i]);
        // Every check either ran to "ok null" or was refused because its thread could not be
        // started. The limit must leave at least one of each.
        EXPECT_TRUE(lines[i] == "ok null" || lines[i] == refused);
        ran += lines[i] == "ok null" ? 1 : 0;
        refusals += lines[i] == refused ? 1 : 0;
    }
    EXPECT_GE(ran, 1u);
    EXPECT_GE(refusals, 1u);
    // The launcher goes on: its own command is answered and the loop ends normally.
    EXPECT_EQ(lines[10], "ok \"pong\"");
    EXPECT_EQ(lines[11], "exit 0");
    EXPECT_EQ(status, 0);
}

// Both routes trickle every 200 ms, so neither check would end soon on its own.
TEST(check_plugin, a_quit_ends_trickling_checks_within_seconds) {
    EndpointServer server;
    server.route("body", Route{.body = std::string(1000, ' '), .trickle_body_ms = 200});
    server.route("head", Route{.trickle_head_ms = 200});
    auto app = std::make_unique<UpdaterApp>(settings_for({server.url("{{target}}")}));
    auto body = app->call("plugin:updater|check", {{"target", "body"}});
    auto head = app->call("plugin:updater|check", {{"target", "head"}});
    // Waits up to 200 × 50 ms = 10 s for both requests, then 500 ms more so that both checks are
    // mid-trickle.
    for (int i = 0; i < 200 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(server.requests().size(), 2u);
    std::this_thread::sleep_for(500ms);
    // The application quits and joins its tasks; the trickles would last 30 s.
    const auto started = std::chrono::steady_clock::now();
    // Destroying the UpdaterApp exits the loop and joins it; both checks must have been answered
    // within 5 s.
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(body.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(head.wait_for(0s), std::future_status::ready);
}

// The build fails with an error that names the plug-in and carries the checker's reason: an http
// endpoint without the insecure-transport setting, and settings with no pubkey.
TEST(check_plugin, refused_settings_stop_the_build_with_the_checkers_reason) {
    const std::pair<Json, std::string> cases[] = {
        {{{"endpoints", {"http://updates.example/latest.json"}}, {"pubkey", "k"}},
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{{"endpoints", Json::array()}}, "missing field `pubkey`"},
    };
    for (const auto& [settings, reason] : cases) {
        SCOPED_TRACE(reason);
        // Unused here, but build_app needs somewhere to put the backend's control.
        std::shared_ptr<shell::HeadlessControl> control;
        auto app = build_app(settings, control);
        ASSERT_FALSE(app);
        EXPECT_NE(app.error().find("updater"), std::string::npos) << app.error();
        EXPECT_NE(app.error().find(reason), std::string::npos) << app.error();
    }
}

}  // namespace
}  // namespace tarnwick::updater
