// The update checker's HTTP client against real servers on loopback: TLS checks and their switches,
// the proxy, the schemes it refuses, and how a streamed answer is stopped or cut short.
#include <gtest/gtest.h>

#include "check_test_support.hpp"
#include "updater/http_client.hpp"

namespace tarnwick::updater {
namespace {

using testing::EndpointServer;
using testing::Route;
using testing::Tls;

std::string outcome(const HttpClientOptions& options, const std::string& url) {
    auto client = HttpClient::build(options);
    if (!client) return client.error().text();
    auto response = client->get(*shell::Url::parse(url), HeaderList{});
    if (!response) return response.error().text();
    return std::to_string(response->head.status) + " " + response->body;
}

TEST(http_tls, certificates_are_checked_unless_the_settings_relax_them) {
    EndpointServer self_signed(Tls::SelfSigned);
    EndpointServer wrong_host(Tls::WrongHost);
    for (const auto* server : {&self_signed, &wrong_host}) server->route("latest", Route{.body = "ok"});
    const std::string self_signed_url = self_signed.url("latest");
    const std::string wrong_host_url = wrong_host.url("latest");
    const std::string authority = wrong_host.authority();

    struct Case {
        std::string_view what;
        std::string url;
        HttpClientOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {"a certificate nobody vouches for", self_signed_url, {}, "error sending request for url (" + self_signed_url + ")"},
        {"accepted with invalid certificates allowed", self_signed_url, {.accept_invalid_certs = true}, "200 ok"},
        {"a trusted certificate for another host", wrong_host_url, {.ca_bundle = authority},
         "error sending request for url (" + wrong_host_url + ")"},
        {"accepted with invalid host names allowed", wrong_host_url,
         {.accept_invalid_hostnames = true, .ca_bundle = authority}, "200 ok"},
        {"the host-name switch alone does not trust an unknown issuer", wrong_host_url,
         {.accept_invalid_hostnames = true}, "error sending request for url (" + wrong_host_url + ")"},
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
        shell::Json object = {{"pubkey", "k"}, {"endpoints", {server.url("latest")}},
                              {"dangerousAcceptInvalidCerts", accept}};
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
        auto parsed = shell::Url::parse(proxy);
        ASSERT_TRUE(parsed);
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
    auto head = client->get_streamed(
        *shell::Url::parse(server.url("big")), HeaderList{}, [](const HttpResponseHead&) { return false; },
        [&](std::span<const std::uint8_t> chunk) { received += chunk.size(); });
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

}  // namespace
}  // namespace tarnwick::updater
