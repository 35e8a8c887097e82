// The update checker's HTTP client against real servers on loopback: TLS checks and their switches,
// the proxy, the schemes it refuses, how a streamed answer is stopped or cut short, and the limits
// and the stop that end a request whatever the server does.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "check_test_support.hpp"
#include "updater/http_client.hpp"

namespace tarnwick::updater {
namespace {

using testing::EndpointServer;
using testing::Route;
using testing::Tls;

// Flattens one request into a single string to compare: the builder's or the request's error text,
// or else the status and the body, such as "200 ok".
std::string outcome(const HttpClientOptions& options, const std::string& url) {
    auto client = HttpClient::build(options);
    if (!client) return client.error().text();
    auto response = client->get(*base::Url::parse(url), HeaderList{});
    if (!response) return response.error().text();
    return std::to_string(response->head.status) + " " + response->body;
}

TEST(http_tls, certificates_are_checked_unless_the_settings_relax_them) {
    EndpointServer self_signed(Tls::SelfSigned);
    EndpointServer wrong_host(Tls::WrongHost);
    for (const auto* server : {&self_signed, &wrong_host}) server->route("latest", Route{.body = "ok"});
    const std::string self_signed_url = self_signed.url("latest");
    const std::string wrong_host_url = wrong_host.url("latest");
    // The wrong-host server's authority serves as the CA bundle, so its certificate has a trusted
    // issuer but names another host.
    const std::string authority = wrong_host.authority();

    struct Case {
        std::string_view what;
        std::string url;
        HttpClientOptions options;
        std::string expected;
    };
    // The self-signed certificate fails unless invalid certificates are accepted. The wrong-host
    // certificate, trusted through the bundle, fails unless invalid host names are also accepted.
    // Accepting host names alone leaves its issuer unknown, so it still fails.
    const Case cases[] = {
        {"a certificate nobody vouches for",
         self_signed_url,
         {},
         "error sending request for url (" + self_signed_url + ")"},
        {"accepted with invalid certificates allowed", self_signed_url, {.accept_invalid_certs = true}, "200 ok"},
        {"a trusted certificate for another host",
         wrong_host_url,
         {.ca_bundle = authority},
         "error sending request for url (" + wrong_host_url + ")"},
        {"accepted with invalid host names allowed",
         wrong_host_url,
         {.accept_invalid_hostnames = true, .ca_bundle = authority},
         "200 ok"},
        {"the host-name switch alone does not trust an unknown issuer",
         wrong_host_url,
         {.accept_invalid_hostnames = true},
         "error sending request for url (" + wrong_host_url + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.options, c.url), c.expected);
    }
}

TEST(http_tls, the_check_applies_the_dangerous_settings_to_its_requests) {
    EndpointServer server(Tls::SelfSigned);
    server.route("latest", Route{.status = 204});
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepting invalid certificates" : "checking certificates");
        // The setting reaches the client through parse_updater_settings and run_check. With
        // certificates accepted, the 204 answer gives a successful, empty result. With them
        // checked, the client's TLS error text comes through unchanged as the check's error.
        base::Json object = {
            {"pubkey", "k"}, {"endpoints", {server.url("latest")}}, {"dangerousAcceptInvalidCerts", accept}};
        auto settings = parse_updater_settings(object);
        ASSERT_TRUE(settings) << settings.error();
        auto environment = testing::test_environment();
        auto result = testing::run_check(*settings, environment);
        if (accept) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_FALSE(*result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "error sending request for url (" + server.url("latest") + ")");
        }
    }
}

TEST(http_client, only_web_addresses_and_usable_proxies_are_accepted) {
    // A scheme other than HTTP or HTTPS fails as a request, with the generic sending error.
    const std::pair<std::string, std::string> requests[] = {
        {"file:///etc/passwd", "error sending request for url (file:///etc/passwd)"},
        {"ftp://127.0.0.1/x", "error sending request for url (ftp://127.0.0.1/x)"},
    };
    for (const auto& [url, expected] : requests) {
        SCOPED_TRACE(url);
        EXPECT_EQ(outcome({}, url), expected);
    }
    for (std::string proxy : {"ftp://127.0.0.1:2121/", "file:///tmp/x"}) {
        SCOPED_TRACE(proxy);
        auto parsed = base::Url::parse(proxy);
        ASSERT_TRUE(parsed);
        // An unusable proxy scheme fails already when the client is built, with a builder error
        // that names the proxy.
        auto client = HttpClient::build({.proxy = *parsed});
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().text(), "builder error for url (" + parsed->as_str() + ")");
    }
}

TEST(http_client, a_streamed_answer_can_be_declined_after_its_head) {
    EndpointServer server;
    server.route("big", Route{.status = 404, .body = std::string(100000, 'x'), .headers = {{"X-Reason", "gone"}}});
    auto client = HttpClient::build({});
    ASSERT_TRUE(client);
    std::size_t received = 0;
    // The head callback returns false, declining the body. The call still succeeds with the 404
    // head, its header is found by a lower-case name, and the body callback never runs.
    auto head = client->get_streamed(
        *base::Url::parse(server.url("big")), HeaderList{}, [](const HttpResponseHead&) { return false; },
        [&](std::span<const std::uint8_t> chunk) {
            received += chunk.size();
            return true;
        });
    ASSERT_TRUE(head) << head.error().text();
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(head->headers.get("x-reason"), "gone");
    EXPECT_EQ(received, 0u);
}

TEST(http_client, failures_after_the_head_are_body_errors_and_time_outs_count) {
    EndpointServer server;
    server.route("short", Route{.body = "partial", .short_body = true});
    server.route("stall", Route{.body = "x", .stall = true});
    server.route("silent", Route{.body = "x", .silent_ms = 3000});
    const std::chrono::milliseconds limit(300);
    // With a 300 ms time-out, a body cut short or stalled after the head is a body error. A server
    // silent for 3 seconds never sends its head, so its time-out counts as a request error.
    const std::pair<std::string, std::string> cases[] = {
        {"short", "error reading response body for url (" + server.url("short") + ")"},
        {"stall", "error reading response body for url (" + server.url("stall") + ")"},
        {"silent", "error sending request for url (" + server.url("silent") + ")"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome({.timeout = limit}, server.url(name)), expected);
    }
}

TEST(http_client, the_head_decides_before_a_body_that_never_comes) {
    EndpointServer server;
    server.route("gone", Route{.status = 404, .short_body = true});  // announces a body, closes without one
    auto client = HttpClient::build({});
    ASSERT_TRUE(client);
    bool chunk_seen = false;
    // The head callback accepts only 200. The 404 head is returned without any attempt to read the
    // body the server promised and never sends.
    auto head = client->get_streamed(
        *base::Url::parse(server.url("gone")), HeaderList{},
        [](const HttpResponseHead& head) { return head.status == 200; },
        [&](std::span<const std::uint8_t>) { return chunk_seen = true; });
    ASSERT_TRUE(head) << head.error().log_line();
    EXPECT_EQ(head->status, 404);
    EXPECT_FALSE(chunk_seen);
}

TEST(http_client, the_body_length_is_judged_by_our_own_reading_of_content_length) {
    EndpointServer server;
    struct Case {
        std::string value;  // the Content-Length the server sends; the body is "hello", ended by closing
        std::optional<std::uint64_t> length;
        std::string outcome;
    };
    // The client reads Content-Length itself. Text that is not a plain non-negative number counts
    // as absent, and the body then runs until the close. A leading plus is accepted. A length that
    // differs from the 5 bytes sent fails as a body error.
    const std::vector<Case> cases{
        {"abc", std::nullopt, "200 hello"},
        {"-1", std::nullopt, "200 hello"},
        {"", std::nullopt, "200 hello"},
        {"+5", 5, "200 hello"},
        {"5", 5, "200 hello"},
        {"3", 3, "error reading response body for url (@)"},  // longer than announced
        {"9", 9, "error reading response body for url (@)"},  // shorter than announced
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("Content-Length: " + c.value);
        // Routes stay on the one server for the whole test, so each case gets its own route name.
        const std::string name = "length" + std::to_string(i);
        server.route(name, Route{.body = "hello", .headers = {{"Content-Length", c.value}}, .close_delimited = true});
        std::string expected = c.outcome;
        // The route's URL exists only once the route is made, so it replaces the @ in the expected
        // text here.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, server.url(name));
        EXPECT_EQ(outcome({}, server.url(name)), expected);
        auto client = HttpClient::build({});
        std::optional<std::uint64_t> seen;
        (void)client->get_streamed(
            *base::Url::parse(server.url(name)), HeaderList{},
            [&](const HttpResponseHead& head) {
                seen = head.content_length;
                return false;
            },
            [](std::span<const std::uint8_t>) { return true; });
        EXPECT_EQ(seen, c.length);
    }
}

TEST(http_client, without_a_time_out_silent_and_trickling_servers_are_cut_off_and_the_cause_is_kept) {
    EndpointServer plain;
    EndpointServer tls(Tls::SelfSigned);
    plain.route("stall", Route{.body = "x", .stall = true});
    plain.route("silent", Route{.body = "x", .silent_ms = 5000});
    // One byte every 100 ms: 15 in each period, fewer than the 100 the period asks for.
    plain.route("trickle-body", Route{.body = std::string(1000, 'x'), .trickle_body_ms = 100});
    // A header line of 55 bytes every 100 ms passes the low-speed rule; the head limit ends it.
    plain.route("trickle-head", Route{.trickle_head_ms = 100});
    // The limits are 300 ms to connect, 3000 ms for a complete head, and at least 100 bytes in
    // every 1500 ms. A mute TLS address accepts the connection but never finishes the handshake,
    // which the log line reports as a timeout.
    const HttpClientOptions options{
        .accept_invalid_certs = true,
        .limits = {.connect = std::chrono::milliseconds(300),
                   .head = std::chrono::milliseconds(3000),
                   .stall = std::chrono::milliseconds(1500),
                   .stall_bytes = 100}};
    struct Case {
        std::string what;
        std::string url;
        HttpErrorKind kind;
        std::string cause_part;
    };
    const std::string too_slow = "fewer than 100 bytes received in 1500 ms";
    const std::vector<Case> cases{
        {"a head and then nothing", plain.url("stall"), HttpErrorKind::Body, too_slow},
        {"nothing at all", plain.url("silent"), HttpErrorKind::Request, too_slow},
        {"a body that trickles", plain.url("trickle-body"), HttpErrorKind::Body, too_slow},
        {"a head that trickles", plain.url("trickle-head"), HttpErrorKind::Request, "no complete head within 3000 ms"},
        {"a TLS handshake that never ends", tls.mute_url("latest"), HttpErrorKind::Request, "timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = HttpClient::build(options);
        ASSERT_TRUE(client);
        const auto started = std::chrono::steady_clock::now();
        auto response = client->get(*base::Url::parse(c.url), HeaderList{});
        // Eight seconds is far above every limit here, so a limit that is not enforced shows up as
        // a slow case.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        ASSERT_FALSE(response);
        // Request covers failures before a complete head; Body covers those after it.
        EXPECT_EQ(response.error().kind, c.kind);
        EXPECT_EQ(response.error().text().find(" for url (" + c.url + ")") != std::string::npos, true)
            << response.error().text();
        // The page's text stays the fixed one; the library's own account is kept for the log line.
        EXPECT_NE(response.error().log_line().find(c.cause_part), std::string::npos) << response.error().log_line();
    }
}

TEST(http_client, a_stop_ends_a_request_at_once_whatever_the_server_does) {
    EndpointServer server;
    server.route("trickle-body", Route{.body = std::string(1000, 'x'), .trickle_body_ms = 100});
    server.route("silent", Route{.body = "x", .silent_ms = 20000});
    server.route("latest", Route{.body = "ok"});
    const std::pair<std::string, HttpErrorKind> cases[] = {
        {server.url("trickle-body"), HttpErrorKind::Body},
        {server.url("silent"), HttpErrorKind::Request},
    };
    for (const auto& [url, kind] : cases) {
        SCOPED_TRACE(url);
        // No time-out is set, so only the stop can end these requests: a thread stops them after
        // 500 ms, and the call must return within 3 seconds. The error keeps the kind of the stage
        // it ended in, and the log line names the quit.
        std::stop_source quit;
        // The default limits: only the stop can end these requests within the test.
        auto client = HttpClient::build({.quit = quit.get_token()});
        ASSERT_TRUE(client);
        const auto started = std::chrono::steady_clock::now();
        // jthread joins at the end of each loop pass, so each case's stopper has finished before
        // the next case starts.
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            quit.request_stop();
        });
        auto response = client->get(*base::Url::parse(url), HeaderList{});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, kind);
        EXPECT_NE(response.error().log_line().find("the application is quitting"), std::string::npos)
            << response.error().log_line();
    }
    // Once stop is requested, no request leaves at all.
    std::stop_source quit;
    quit.request_stop();
    // Counted before the client is built, so only this request could change the count.
    const auto before = server.requests().size();
    auto client = HttpClient::build({.quit = quit.get_token()});
    ASSERT_TRUE(client);
    auto response = client->get(*base::Url::parse(server.url("latest")), HeaderList{});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text(), "error sending request for url (" + server.url("latest") + ")");
    EXPECT_EQ(server.requests().size(), before);
}

TEST(http_client, bytes_after_an_interim_answer_never_reach_the_body) {
    EndpointServer server;
    // The server answers 101 and then sends 3 MiB. The call returns the 101 head, the head
    // callback sees it once, and no byte reaches the body callback even though it accepts
    // everything.
    server.route("switch", Route{.body = std::string(3 * 1024 * 1024, 'x'), .switch_protocols = true});
    auto client = HttpClient::build({});
    ASSERT_TRUE(client);
    std::vector<long> heads;
    std::size_t received = 0;
    auto head = client->get_streamed(
        *base::Url::parse(server.url("switch")), HeaderList{},
        [&](const HttpResponseHead& head) {
            heads.push_back(head.status);
            return true;  // even a caller that takes every answer gets no body from a 1xx
        },
        [&](std::span<const std::uint8_t> chunk) {
            received += chunk.size();
            return true;
        });
    ASSERT_TRUE(head) << head.error().log_line();
    EXPECT_EQ(head->status, 101);
    EXPECT_EQ(heads, std::vector<long>{101});
    EXPECT_EQ(received, 0u);
}

TEST(http_client, a_request_that_starts_on_https_follows_only_https) {
    EndpointServer plain;
    EndpointServer tls(Tls::SelfSigned);
    plain.route("latest", Route{.body = "plain"});
    tls.route("final", Route{.body = "secure"});
    tls.route("to-plain", Route{.status = 302, .headers = {{"Location", plain.url("latest")}}});
    tls.route("to-secure", Route{.status = 301, .headers = {{"Location", "/final"}}});
    plain.route("up", Route{.status = 307, .headers = {{"Location", tls.url("final")}}});
    tls.route("loop", Route{.status = 302, .headers = {{"Location", "/loop"}}});
    const HttpClientOptions options{.accept_invalid_certs = true};
    // A redirect from HTTPS to plain HTTP is refused with the generic sending error. The plain
    // server gets no request, so the refusal comes before the target is contacted.
    EXPECT_EQ(outcome(options, tls.url("to-plain")), "error sending request for url (" + tls.url("to-plain") + ")");
    EXPECT_TRUE(plain.requests().empty());
    // HTTPS to HTTPS and HTTP to HTTPS are both followed. A route that redirects to itself fails
    // once the follow-up limit is passed.
    EXPECT_EQ(outcome(options, tls.url("to-secure")), "200 secure");
    EXPECT_EQ(outcome(options, plain.url("up")), "200 secure");
    EXPECT_EQ(outcome(options, tls.url("loop")), "error sending request for url (" + tls.url("loop") + ")");
    // to-plain; to-secure and final; final; loop asked once and then followed kMaxRedirects times.
    EXPECT_EQ(tls.requests().size(), 1u + 2u + 1u + (static_cast<std::size_t>(kMaxRedirects) + 1u));
}

}  // namespace
}  // namespace tarnwick::updater
