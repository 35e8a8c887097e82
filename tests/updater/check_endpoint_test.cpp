// The endpoint loop of a check against real endpoints on loopback: which answer ends the loop,
// which moves on, and which error is reported.
#include <gtest/gtest.h>

#include "check_test_support.hpp"

namespace tarnwick::updater {
namespace {

using testing::EndpointServer;
using testing::Route;

// One endpoint of a case: a route on the server, or an address where nothing listens.
struct Endpoint {
    std::string name;
    std::optional<Route> route;  // nothing: a closed port
};

struct LoopCase {
    std::string_view what;
    std::vector<Endpoint> endpoints;
    std::optional<std::chrono::milliseconds> timeout;
    // "null", "update <version>", or the error text, where "@closed/<name>" and "@url/<name>" stand
    // for that endpoint's address.
    std::string expected;
    std::vector<std::string> requested;  // the routes that were asked, in order
};

// Replaces "@closed/<name>" and "@url/<name>" by the address of the endpoint <prefix><name>.
std::string expand(std::string text, const EndpointServer& server, const std::string& prefix) {
    for (std::string mark : {"@closed/", "@url/"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            auto end = text.find(')', at);
            std::string name = prefix + text.substr(at + mark.size(), end - at - mark.size());
            text.replace(at, end - at, mark == "@url/" ? server.url(name) : server.closed_url(name));
        }
    }
    return text;
}

Route json_route(int status, const base::Json& body) { return Route{.status = status, .body = body.dump()}; }

// The manifest of `route` with one more member, "extra", whose value is `value` as written.
Route with_extra(Route route, const std::string& value) {
    route.body.pop_back();
    route.body += R"(,"extra":)" + value + "}";
    return route;
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Runs each case's check against its endpoints with these limits; each must end within `within`.
void run_cases(const std::vector<LoopCase>& cases, TransferLimits limits, std::chrono::seconds within) {
    EndpointServer server;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string prefix = "case" + std::to_string(index++) + "-";
        std::vector<std::string> endpoints;
        for (const auto& endpoint : c.endpoints) {
            std::string name = prefix + endpoint.name;
            if (endpoint.route) server.route(name, *endpoint.route);
            endpoints.push_back(endpoint.route ? server.url(name) : server.closed_url(name));
        }
        auto before = server.requests().size();

        auto settings = testing::test_settings(endpoints);
        auto environment = testing::test_environment();
        environment.limits = limits;
        const auto started = std::chrono::steady_clock::now();
        auto result = testing::run_check(settings, environment, CheckArgs{.timeout = c.timeout});
        EXPECT_LT(std::chrono::steady_clock::now() - started, within);

        std::string outcome = !result ? result.error() : !*result ? "null" : "update " + (*result)->version;
        EXPECT_EQ(outcome, expand(c.expected, server, prefix));
        std::vector<std::string> requested;
        auto requests = server.requests();
        for (auto i = before; i < requests.size(); ++i)
            requested.push_back(requests[i].target.substr(1 + prefix.size()));
        EXPECT_EQ(requested, c.requested);
    }
}

TEST(check_endpoint_loop, each_answer_ends_or_continues_the_loop_as_the_rules_say) {
    const Route valid = json_route(200, testing::manifest_for("1.0.4"));
    const Route no_version = json_route(200, {{"url", "https://x.example/p"}, {"signature", "s"}});
    const std::vector<LoopCase> cases = {
        {"204 first ends with no update at once", {{"a", Route{.status = 204}}, {"b", valid}}, {}, "null", {"a"}},
        {"a transport failure then 404 reports the first failure",
         {{"a", std::nullopt}, {"b", Route{.status = 404}}},
         {},
         "error sending request for url (@closed/a)",
         {"b"}},
        {"500 then a valid manifest finds the update",
         {{"a", Route{.status = 500}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        {"every answer outside 2xx",
         {{"a", Route{.status = 404}}, {"b", Route{.status = 500}}, {"c", Route{.status = 301}}},
         {},
         "Could not fetch a valid release JSON from the remote",
         {"a", "b", "c"}},
        {"a body that is not JSON ends the check at once",
         {{"a", Route{.body = "<html>not json</html>"}}, {"b", valid}},
         {},
         "error decoding response body for url (@url/a)",
         {"a"}},
        {"an empty 200 body is not JSON",
         {{"a", Route{.status = 200}}, {"b", valid}},
         {},
         "error decoding response body for url (@url/a)",
         {"a"}},
        {"a manifest error moves on to a valid manifest",
         {{"a", no_version}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        {"a manifest error then 404 reports the manifest error",
         {{"a", no_version}, {"b", Route{.status = 404}}},
         {},
         "missing field `version`",
         {"a", "b"}},
        {"the last remembered error wins",
         {{"a", std::nullopt}, {"b", no_version}, {"c", Route{.status = 503}}},
         {},
         "missing field `version`",
         {"b", "c"}},
        {"a later transport failure replaces a manifest error",
         {{"a", no_version}, {"b", std::nullopt}},
         {},
         "error sending request for url (@closed/b)",
         {"a"}},
        {"another 2xx status is read as a manifest",
         {{"a", json_route(202, testing::manifest_for("2.0.0"))}},
         {},
         "update 2.0.0",
         {"a"}},
        {"a time-out before any answer is a transport failure",
         {{"a", Route{.body = valid.body, .silent_ms = 3000}}, {"b", valid}},
         std::chrono::milliseconds(300),
         "update 1.0.4",
         {"a", "b"}},
        {"a body cut short ends the check at once",
         {{"a", Route{.body = "{\"ver", .short_body = true}}, {"b", valid}},
         {},
         "error reading response body for url (@url/a)",
         {"a"}},
        // The status decides as soon as the head has ended, whatever becomes of the body.
        {"a 404 whose body never comes moves on",
         {{"a", Route{.status = 404, .short_body = true}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        // Without a time-out of the page, the stall limit ends a silent request as a transport failure.
        {"a head and then silence moves on",
         {{"a", Route{.body = valid.body, .stall = true}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        {"silence before any answer moves on",
         {{"a", Route{.body = valid.body, .silent_ms = 8000}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        // Nor can a server that keeps the request open by sending a byte or a header line now and then.
        {"a body that trickles moves on",
         {{"a", Route{.body = valid.body, .trickle_body_ms = 100}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        {"a head that trickles moves on",
         {{"a", Route{.trickle_head_ms = 100}}, {"b", valid}},
         {},
         "update 1.0.4",
         {"a", "b"}},
        {"a NUL byte and more data after the manifest is not JSON",
         {{"a", Route{.body = valid.body + std::string(1, '\0') + "{\"more\":1}"}}, {"b", valid}},
         {},
         "error decoding response body for url (@url/a)",
         {"a"}},
        {"a manifest announced larger than 16 MiB ends the check",
         {{"a", Route{.body = valid.body,
                      .headers = {{"Content-Length", std::to_string(kMaxReleaseManifestBytes + 1)}},
                      .close_delimited = true}},
          {"b", valid}},
         {},
         release_manifest_too_large_text(),
         {"a"}},
        {"a manifest that grows past 16 MiB ends the check",
         {{"a", Route{.body = valid.body + std::string(kMaxReleaseManifestBytes, ' '), .close_delimited = true}},
          {"b", valid}},
         {},
         release_manifest_too_large_text(),
         {"a"}},
        {"a manifest of exactly 16 MiB is read",
         {{"a", Route{.body = valid.body + std::string(kMaxReleaseManifestBytes - valid.body.size(), ' ')}}},
         {},
         "update 1.0.4",
         {"a"}},
    };

    // Short enough that a silent or trickling endpoint ends a case quickly, long enough for a loaded
    // machine.
    run_cases(cases,
              TransferLimits{.connect = std::chrono::milliseconds(2000),
                             .head = std::chrono::milliseconds(4000),
                             .stall = std::chrono::milliseconds(5000),
                             .stall_bytes = 1000},
              std::chrono::seconds(10));
}

// Manifests up to 16 MiB, whose values the check must hold in bounded memory.
TEST(check_endpoint_loop, a_manifest_nested_too_deep_or_too_costly_to_hold_ends_the_check) {
    const Route valid = json_route(200, testing::manifest_for("1.0.4"));
    const std::vector<LoopCase> cases = {
        {"a manifest nested deeper than 128 levels ends the check",
         {{"a", with_extra(valid, std::string(129, '[') + std::string(129, ']'))}, {"b", valid}},
         {},
         "the release manifest cannot be read: it nests arrays and objects deeper than 128 levels",
         {"a"}},
        {"a 16 MiB manifest of nested arrays ends the check",
         {{"a", with_extra(valid, std::string(kMaxReleaseManifestBytes / 2 - 256, '[') +
                                      std::string(kMaxReleaseManifestBytes / 2 - 256, ']'))}},
         {},
         "the release manifest cannot be read: it nests arrays and objects deeper than 128 levels",
         {"a"}},
        {"a manifest whose values would take more than 7 times its size ends the check",
         {{"a", with_extra(valid, "[" + repeated("[],", kMaxReleaseManifestBytes / 3 - 256) + "[]]")}},
         {},
         "the release manifest cannot be read: its values would take more than 7 times its size in memory",
         {"a"}},
        {"a 16 MiB manifest of flat records is read",
         {{"a", with_extra(valid, "[" + repeated(R"({"name":"file-00000000.txt","size":123456},)",
                                                 kMaxReleaseManifestBytes / 44 - 64) + "{}]")}},
         {},
         "update 1.0.4",
         {"a"}},
    };
    // Bodies this large take a while on a loaded machine; no case here waits for a silent endpoint.
    run_cases(cases,
              TransferLimits{.connect = std::chrono::milliseconds(2000),
                             .head = std::chrono::milliseconds(20000),
                             .stall = std::chrono::milliseconds(20000)},
              std::chrono::seconds(60));
}

}  // namespace
}  // namespace tarnwick::updater
