// The request a check sends (address, headers, user agent, proxy) and the refusals that come before
// any request is made.
#include <gtest/gtest.h>

#include "check_test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::EndpointServer;

TEST(check_request, placeholders_in_the_endpoint_are_filled_in_both_forms) {
    EndpointServer server;
    // Every case's path ends in the segment latest, so this one route answers all of them; 204
    // makes the check succeed with no update.
    server.route("latest", testing::Route{.status = 204});
    struct Case {
        std::string endpoint_path;
        std::string version;
        std::optional<std::string> target;
        std::string requested;
    };
    // With no target given, the expected paths carry windows, x86_64 and nsis. In the last case a
    // given target's /, ? and # become %2F, %3F and %23.
    const Case cases[] = {
        {"{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/latest", "1.0.3", std::nullopt,
         "/windows/x86_64/1.0.3/nsis/latest"},
        {"%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D/latest", "1.0.3",
         std::nullopt, "/windows/x86_64/1.0.3/nsis/latest"},
        {"u/latest?v={{current_version}}&v2={{current_version}}", "1.0.3-rc.1+build.7", std::nullopt,
         "/u/latest?v=1.0.3-rc.1%2Bbuild.7&v2=1.0.3-rc.1%2Bbuild.7"},
        {"{{target}}/latest", "1.0.3", "darwin-aarch64", "/darwin-aarch64/latest"},
        // A target cannot add path segments or a query to the configured address.
        {"{{target}}/latest", "1.0.3", "../x?y#z", "/..%2Fx%3Fy%23z/latest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint_path);
        // The server and its log outlive each iteration. Counting first lets the test demand
        // exactly one new request and read it as the last entry.
        auto before = server.requests().size();
        auto settings = testing::test_settings({server.url(c.endpoint_path)});
        auto environment = testing::test_environment(c.version);
        auto result = testing::run_check(settings, environment, CheckArgs{.target = c.target});
        ASSERT_TRUE(result) << result.error();
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        // Without a proxy the logged target is only the path and query, starting with the slash
        // url() puts after the port.
        EXPECT_EQ(requests.back().target, c.requested);
    }
}

// Caller headers are merged by name without regard to case, the later value winning: X-Token a
// then x-token b leaves one header with b. Empty values and values with a tab are still sent. A
// caller's accept replaces the default application/json instead of adding a second Accept.
TEST(check_request, the_request_carries_the_user_agent_accept_and_the_callers_headers) {
    EndpointServer server;
    server.route("latest", testing::Route{.status = 204});
    auto settings = testing::test_settings({server.url("latest")});
    auto environment = testing::test_environment();

    struct Case {
        HeaderPairs headers;
        std::vector<std::pair<std::string, std::string>> expected;  // name, value ("" = sent empty)
        std::string accept;
    };
    const Case cases[] = {
        {{}, {}, "application/json"},
        {{{"X-Token", "a"}, {"x-token", "b"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}},
         {{"X-Token", "b"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}},
         "application/json"},
        {{{"accept", "application/vnd.custom+json"}}, {}, "application/vnd.custom+json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        auto before = server.requests().size();
        ASSERT_TRUE(testing::run_check(settings, environment, CheckArgs{.headers = c.headers}));
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.header("User-Agent"), "tarnwick-plugin-updater/2.9");
        EXPECT_EQ(request.header("Accept"), c.accept);
        // header() returns only the first match, so this count is what shows the default and the
        // caller's Accept were not both sent.
        EXPECT_EQ(request.count("Accept"), 1);
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(request.count(name), 1) << name;
            EXPECT_EQ(request.header(name), value) << name;
        }
    }
}

// The proxy's own route latest answers because the last segment of the absolute address it
// receives is latest, and 204 means success with no update.
TEST(check_request, a_proxy_given_to_the_check_carries_the_request) {
    EndpointServer proxy;
    proxy.route("latest", testing::Route{.status = 204});
    // The endpoint's host does not exist; only the proxy can answer for it.
    auto settings = testing::test_settings({"http://updates.tarnwick.invalid/tarnwick/latest"});
    auto environment = testing::test_environment();
    auto result = testing::run_check(settings, environment, CheckArgs{.proxy = proxy.url("")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(*result);
    auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://updates.tarnwick.invalid/tarnwick/latest");
}

// Through the proxy the client opens a CONNECT tunnel to the self-signed https endpoint, and
// certificate verification fails. That failure is treated as a transport failure, so the check
// moves to the second address. The proxy answers that plain http address itself with 1.0.4 instead
// of the secure server's 9.0.0.
TEST(check_request, a_proxy_tunnel_whose_tls_fails_is_a_transport_failure_and_the_next_endpoint_is_tried) {
    // The proxy tunnels https and answers plain http requests itself.
    EndpointServer proxy;
    EndpointServer secure(testing::Tls::SelfSigned);
    secure.route("latest", testing::Route{.body = testing::manifest_for("9.0.0").dump()});
    proxy.route("latest", testing::Route{.body = testing::manifest_for("1.0.4").dump()});
    auto settings = testing::test_settings({secure.url("latest"), "http://updates.tarnwick.invalid/latest"});
    auto environment = testing::test_environment();

    auto result = testing::run_check(settings, environment, CheckArgs{.proxy = proxy.url("")});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->version, "1.0.4");
    ASSERT_FALSE(proxy.requests().empty());
    // The tunnel request is logged first, its target recorded as CONNECT with the secure server's
    // loopback port.
    EXPECT_EQ(proxy.requests()[0].target, "CONNECT 127.0.0.1:" + std::to_string(secure.port()));

    // With the certificate accepted, the same tunnel reaches the first endpoint.
    settings.dangerous_accept_invalid_certs = true;
    result = testing::run_check(settings, environment, CheckArgs{.proxy = proxy.url("")});
    // An error result streams its text; a success with no update says so instead, since error() is
    // not available then.
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
    EXPECT_EQ((*result)->version, "9.0.0");
}

// Each case must be refused with its exact text. The server, the endpoint in most cases, must
// receive nothing across all cases.
TEST(check_request, refusals_before_any_request_give_their_texts) {
    EndpointServer server;
    server.route("latest", testing::Route{.status = 204});
    const std::string endpoint = server.url("latest");
    struct Case {
        std::string_view what;
        std::vector<std::string> endpoints;
        CheckArgs args;
        std::function<std::expected<std::filesystem::path, std::string>()> exe;
        std::string expected;
    };
    // Wraps a fixed path as the current_exe callback; a bare name such as tarnwick has no parent
    // folder, which the second case needs.
    auto exe_at = [](std::string path) {
        return [path] { return std::expected<std::filesystem::path, std::string>(path); };
    };
    // Header names are refused for a space, an empty name or a colon. Header values are refused
    // for CR LF, DEL or an embedded NUL, built with explicit length 3 so the NUL stays in the
    // string. The ftp proxy's text drops port 21, ftp's default port.
    const std::vector<Case> cases = {
        {"no endpoints", {}, {}, exe_at("/opt/t/t"), "Updater does not have any endpoints set."},
        {"an executable path without a parent",
         {endpoint},
         {},
         exe_at("tarnwick"),
         "Failed to determine updater package extract path."},
        {"the executable path cannot be read",
         {endpoint},
         {},
         [] {
             // A failing current_exe has its own error text returned unchanged.
             return std::expected<std::filesystem::path, std::string>(
                 std::unexpected("No such file or directory (os error 2)"));
         },
         "No such file or directory (os error 2)"},
        {"a header name with a space",
         {endpoint},
         {.headers = HeaderPairs{{"X Bad", "v"}}},
         exe_at("/opt/t/t"),
         "invalid HTTP header name"},
        {"an empty header name",
         {endpoint},
         {.headers = HeaderPairs{{"", "v"}}},
         exe_at("/opt/t/t"),
         "invalid HTTP header name"},
        {"a header name with a colon",
         {endpoint},
         {.headers = HeaderPairs{{"X-A:b", "v"}}},
         exe_at("/opt/t/t"),
         "invalid HTTP header name"},
        {"a header value with a line break",
         {endpoint},
         {.headers = HeaderPairs{{"X-A", "v\r\nX-Injected: 1"}}},
         exe_at("/opt/t/t"),
         "failed to parse header value"},
        {"a header value with DEL",
         {endpoint},
         {.headers = HeaderPairs{{"X-A", "v\x7f"}}},
         exe_at("/opt/t/t"),
         "failed to parse header value"},
        {"a header value with NUL",
         {endpoint},
         {.headers = HeaderPairs{{"X-A", std::string("v\0w", 3)}}},
         exe_at("/opt/t/t"),
         "failed to parse header value"},
        {"a proxy that is not a URL",
         {endpoint},
         {.proxy = "not a url"},
         exe_at("/opt/t/t"),
         base::Url::parse("not a url").error()},
        {"a proxy scheme the client cannot use",
         {endpoint},
         {.proxy = "ftp://127.0.0.1:21/"},
         exe_at("/opt/t/t"),
         "builder error for url (ftp://127.0.0.1/)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Endpoints are added after parsing, so the first case reaches the checker with an empty
        // list.
        auto settings = testing::test_settings({});
        for (const auto& text : c.endpoints) settings.endpoints.push_back(*base::Url::parse(text));
        auto environment = testing::test_environment();
        environment.current_exe = c.exe;
        auto result = testing::run_check(settings, environment, c.args);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tarnwick::updater
