// Package downloads from a real server on loopback: the request, the progress messages, the failure
// texts and the signature check that follows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "check_test_support.hpp"
#include "download_test_support.hpp"
#include "updater/download.hpp"

namespace tarnwick::updater {
namespace {

using base::Json;

std::string random_bytes(std::size_t size) {
    std::mt19937 random(12345);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

class DownloadPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = std::make_unique<testing::PackageSite>();
        site_->put("pkg", package());
        site_->put("empty", "");
    }
    static void TearDownTestSuite() { site_.reset(); }
    static const std::string& package() {
        static const std::string bytes = "MZ" + random_bytes(300'000);
        return bytes;
    }

    // A pending update for the package at `path`, signed for `signed_bytes`.
    static PendingUpdate update(const std::string& path, const std::string& signed_bytes = package()) {
        PendingUpdate u;
        u.app_name = "Tarnwick";
        u.current_version = "1.0.3";
        u.version = "1.2.0";
        u.raw_json = "{}";
        u.download_url = *base::Url::parse(site_->server.url(path));
        u.signature = site_->key.sign(signed_bytes);
        u.settings.pubkey = site_->key.pubkey_setting();
        // Short enough that a silent server ends a test quickly, long enough for a loaded machine.
        u.limits = TransferLimits{.connect = std::chrono::milliseconds(3000), .stall = std::chrono::milliseconds(1500)};
        return u;
    }

    struct Outcome {
        std::expected<DownloadedPackage, std::string> result;
        std::vector<Json> messages;
    };
    static Outcome run(const PendingUpdate& u, const DownloadOptions& options = {},
                       std::uint64_t max_bytes = kMaxPackageBytes) {
        std::vector<Json> messages;
        auto copy = update_for_download(u, options);
        if (!copy) return {std::unexpected(copy.error()), messages};
        auto result = download_package(
            *copy, [&](const Json& m) { messages.push_back(m); }, max_bytes);
        return {std::move(result), std::move(messages)};
    }
    static std::vector<std::string> request_log() { return site_->server.request_log(); }

    static inline std::unique_ptr<testing::PackageSite> site_;
};

// Started (with the length), Progress for every chunk, Finished: the chunks add up to the package.
void expect_progress(const std::vector<Json>& messages, const Json& content_length, std::size_t total) {
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().dump(),
              Json({{"event", "Started"}, {"data", {{"contentLength", content_length}}}}).dump());
    EXPECT_EQ(messages.back().dump(), R"({"event":"Finished"})");
    std::size_t sum = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["event"], "Progress") << messages[i];
        ASSERT_EQ(messages[i].size(), 2u);
        EXPECT_GT(messages[i]["data"]["chunkLength"].get<std::size_t>(), 0u);
        sum += messages[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, total);
}

TEST_F(DownloadPackage, a_verified_package_arrives_whole_with_its_progress_messages) {
    struct Case {
        std::string path;
        Json content_length;
    };
    const std::vector<Case> cases{
        {"/files/pkg", package().size()},
        {"/chunked/pkg", nullptr},  // no Content-Length: chunked encoding
        {"/close/pkg", nullptr},    // no Content-Length: the end of the connection ends the body
        // A length that is not a decimal number is reported as null and the download goes on.
        {"/length/abc/pkg", nullptr},
        {"/length/-1/pkg", nullptr},
        {"/length//pkg", nullptr},
        {"/length/+" + std::to_string(package().size()) + "/pkg", package().size()},
        // A slow server that keeps sending is never cut off by the stall limit.
        {"/slow/pkg", package().size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const bool legacy : {false, true}) {
            auto u = update(c.path);
            if (legacy) u.signature = site_->key.sign(package(), true);
            const auto outcome = run(u);
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
            EXPECT_EQ(outcome.result->bytes.view(), package());
            expect_progress(outcome.messages, c.content_length, package().size());
        }
    }
}

TEST_F(DownloadPackage, an_empty_body_sends_only_finished) {
    const auto outcome = run(update("/files/empty", ""));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_TRUE(outcome.result->bytes.empty());
    ASSERT_EQ(outcome.messages.size(), 1u);
    EXPECT_EQ(outcome.messages[0].dump(), R"({"event":"Finished"})");
}

TEST_F(DownloadPackage, a_package_that_does_not_match_its_signature_is_not_kept) {
    const auto outcome = run(update("/files/pkg", package() + "x"));
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error(), "The signature verification failed");
    EXPECT_EQ(outcome.messages.back().dump(), R"({"event":"Finished"})");
}

TEST_F(DownloadPackage, failing_requests_give_their_texts_and_no_finished) {
    struct Case {
        std::string url;
        std::optional<std::chrono::milliseconds> timeout;
        std::string error;
        std::size_t messages;  // sent before the failure
    };
    const auto url = [](std::string path) { return site_->server.url(path); };
    const std::vector<Case> cases{
        {url("/status/404"), {}, "`Download request failed with status: 404 Not Found`", 0},
        {url("/status/500"), {}, "`Download request failed with status: 500 Internal Server Error`", 0},
        {url("/status/599"), {}, "`Download request failed with status: 599 <unknown status code>`", 0},
        {url("/status/302"), {}, "`Download request failed with status: 302 Found`", 0},  // a redirect without a target
        {"http://127.0.0.1:1/pkg", {}, "error sending request for url (http://127.0.0.1:1/pkg)", 0},
        {url("/truncated/pkg"), {}, "error reading response body for url (" + url("/truncated/pkg") + ")", 0},
        {url("/stall"), std::chrono::milliseconds(300), "error reading response body for url (" + url("/stall") + ")",
         0},
        // Without a time-out of the page, the stall limit ends a silent server's request.
        {url("/stall"), {}, "error reading response body for url (" + url("/stall") + ")", 0},
        {url("/silent"), {}, "error sending request for url (" + url("/silent") + ")", 0},
        // Nor can a server keep it open by trickling its body or its head.
        {url("/trickle/pkg"), {}, "error reading response body for url (" + url("/trickle/pkg") + ")", 0},
        {url("/trickle-head"), {}, "error sending request for url (" + url("/trickle-head") + ")", 0},
        // An interim answer is not the package, whatever bytes follow it.
        {url("/switch/pkg"), {}, "`Download request failed with status: 101 Switching Protocols`", 0},
        // The status decides as soon as the head has ended, even when the body never comes.
        {url("/cut-status/404"), {}, "`Download request failed with status: 404 Not Found`", 0},
        {url("/length/100/pkg"), {}, "error reading response body for url (" + url("/length/100/pkg") + ")", 0},
        // A package announced larger than the limit is refused before any of it is read.
        {url("/length/2147483649/pkg"),
         {},
         "the update package is larger than the limit of 2147483648 bytes (2 GiB)",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto u = update("/files/pkg");
        u.download_url = *base::Url::parse(c.url);
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = run(u, DownloadOptions{.headers = std::nullopt, .timeout = c.timeout});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error(), c.error);
        for (const auto& m : outcome.messages) EXPECT_NE(m["event"], "Finished");
        // Only a 2xx answer starts a package.
        if (c.error.starts_with("`")) {
            EXPECT_TRUE(outcome.messages.empty()) << outcome.messages.size();
        }
    }
}

TEST_F(DownloadPackage, received_bytes_are_reported_soon_even_when_no_more_arrive_and_before_the_error) {
    // Pieces of 1000 bytes 700 ms apart, then silence; only silence ends the request here.
    for (const int pieces : {1, 3}) {
        SCOPED_TRACE(pieces);
        const std::string path = "/pieces/" + std::to_string(pieces) + "/pkg";
        auto u = update(path);
        u.limits.stall_bytes = 1;
        std::vector<std::pair<Json, std::chrono::steady_clock::time_point>> messages;
        auto copy = update_for_download(u, {});
        ASSERT_TRUE(copy);
        auto result = download_package(*copy, [&](const Json& m) { messages.emplace_back(m, std::chrono::steady_clock::now()); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "error reading response body for url (" + site_->server.url(path) + ")");
        // One Progress per piece: each is reported before the next piece comes, and the last before the error.
        ASSERT_EQ(messages.size(), 1u + pieces);
        EXPECT_EQ(messages[0].first.dump(),
                  Json({{"event", "Started"}, {"data", {{"contentLength", package().size()}}}}).dump());
        for (int i = 1; i <= pieces; ++i)
            EXPECT_EQ(messages[i].first.dump(), R"({"event":"Progress","data":{"chunkLength":1000}})");
        // The first piece came with Started; its report does not wait for the next one.
        EXPECT_LT(messages[1].second - messages[0].second, std::chrono::milliseconds(500));
    }
}

TEST_F(DownloadPackage, a_package_that_grows_past_the_limit_is_cut_off) {
    for (const std::string path : {"/files/pkg", "/chunked/pkg"}) {
        SCOPED_TRACE(path);
        const auto outcome = run(update(path), {}, 1000);
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error(), "the update package is larger than the limit of 1000 bytes");
        for (const auto& m : outcome.messages) EXPECT_NE(m["event"], "Finished");
    }
    // A package of exactly the limit is accepted.
    const auto outcome = run(update("/chunked/pkg"), {}, package().size());
    EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error();
}

TEST_F(DownloadPackage, proxy_and_certificate_settings_apply_to_the_download) {
    // The endpoint server serves its routes also as a proxy (absolute-form requests and tunnels).
    testing::EndpointServer proxy;
    testing::EndpointServer self_signed(testing::Tls::SelfSigned);
    testing::EndpointServer wrong_host(testing::Tls::WrongHost);
    const std::string text_package = "MZ text package";
    for (const auto* server : {&proxy, &self_signed, &wrong_host})
        server->route("pkg", testing::Route{.body = text_package});

    auto through_proxy = update("/files/pkg", text_package);
    through_proxy.download_url = *base::Url::parse("http://updates.invalid/pkg");
    through_proxy.proxy = *base::Url::parse(proxy.url(""));
    auto outcome = run(through_proxy);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_EQ(outcome.result->bytes.view(), text_package);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://updates.invalid/pkg");

    struct Case {
        std::string what;
        const testing::EndpointServer* server;
        bool accept_invalid_certs, accept_invalid_hostnames;
        bool trust_authority;
        bool succeeds;
    };
    const std::vector<Case> cases{
        {"an unknown issuer", &self_signed, false, false, false, false},
        {"an unknown issuer, invalid certificates accepted", &self_signed, true, false, false, true},
        {"a trusted certificate for another host", &wrong_host, false, false, true, false},
        {"a trusted certificate for another host, invalid host names accepted", &wrong_host, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = update("/files/pkg", text_package);
        u.download_url = *base::Url::parse(c.server->url("pkg"));
        u.settings.dangerous_accept_invalid_certs = c.accept_invalid_certs;
        u.settings.dangerous_accept_invalid_hostnames = c.accept_invalid_hostnames;
        if (c.trust_authority) u.ca_bundle = c.server->authority();
        outcome = run(u);
        if (c.succeeds) {
            ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
            EXPECT_EQ(outcome.result->bytes.view(), text_package);
        } else {
            ASSERT_FALSE(outcome.result.has_value());
            EXPECT_EQ(outcome.result.error(), "error sending request for url (" + c.server->url("pkg") + ")");
        }
    }
}

TEST_F(DownloadPackage, the_check_time_out_is_not_carried_over_to_the_download) {
    auto u = update("/files/pkg");
    u.timeout = std::chrono::milliseconds(1);  // far too short for the package
    const auto outcome = run(u);
    EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error();
}

TEST_F(DownloadPackage, headers_of_the_command_replace_those_of_the_check) {
    struct Case {
        std::string name;
        std::optional<HeaderPairs> headers;
        std::vector<std::pair<std::string, std::string>> sent;  // expected among the request's headers
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases{
        {"no command headers: the check's, plus Accept",
         std::nullopt,
         {{"X-Check", "yes"}, {"Accept", "application/octet-stream"}, {"User-Agent", "tarnwick-plugin-updater/2.9"}},
         {}},
        {"command headers replace the check's; repeats are all sent",
         HeaderPairs{{"X-Token", "a"}, {"X-Token", "b"}},
         {{"X-Token", "a"}, {"X-Token", "b"}, {"Accept", "application/octet-stream"}},
         {"X-Check"}},
        {"an Accept of the page's own is kept",
         HeaderPairs{{"accept", "application/x-msdownload"}},
         {{"accept", "application/x-msdownload"}},
         {"X-Check"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = update("/files/pkg");
        ASSERT_TRUE(u.headers.set("X-Check", "yes").has_value());
        const auto before = request_log().size();
        const auto outcome = run(u, DownloadOptions{.headers = c.headers, .timeout = std::nullopt});
        ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
        const auto log = request_log();
        ASSERT_EQ(log.size(), before + 1);
        const auto sent = Json::parse(log.back());
        for (const auto& [name, value] : c.sent)
            EXPECT_NE(std::find(sent.begin(), sent.end(), Json::array({name, value})), sent.end())
                << name << ": " << value << " in " << sent;
        std::size_t accepts = 0;
        for (const auto& pair : sent) {
            for (const auto& gone : c.absent) EXPECT_NE(pair[0], gone);
            if (testing::lower(pair[0].get<std::string>()) == "accept") ++accepts;
        }
        EXPECT_EQ(accepts, 1u);
    }
}

// A check against `endpoint_url` (the page giving credentials and one other header) whose manifest
// names the package at `package_url`, signed with the site's key.
std::expected<std::optional<PendingUpdate>, std::string> check_naming(const std::string& endpoint_url,
                                                                      const testing::EndpointServer& endpoint,
                                                                      const std::string& package_url,
                                                                      const std::string& signature,
                                                                      const std::string& pubkey) {
    auto manifest = testing::manifest_for("1.2.0");
    manifest["url"] = package_url;
    manifest["signature"] = signature;
    endpoint.route_json("latest.json", manifest);
    auto settings = testing::test_settings({endpoint_url});
    settings.pubkey = pubkey;
    settings.dangerous_accept_invalid_certs = true;  // the self-signed endpoint's
    const auto environment = testing::test_environment();
    return testing::run_check(
        settings, environment,
        CheckArgs{.headers =
                      HeaderPairs{{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"X-Check", "yes"}}});
}

// The page gave its credentials for the endpoint; the manifest, not the page, chose where the package
// lies, so they go with the download only when that is the endpoint's own origin.
TEST_F(DownloadPackage, credentials_given_to_the_check_reach_only_the_endpoints_own_origin) {
    testing::EndpointServer endpoint;
    testing::EndpointServer elsewhere;  // the same host on another port: another origin
    const std::string body = "MZ package behind credentials";
    for (const auto* server : {&endpoint, &elsewhere}) server->route("pkg", testing::Route{.body = body});
    struct Case {
        std::string what;
        const testing::EndpointServer* package_host;
        bool credentials;
    };
    const std::vector<Case> cases{
        {"a package at the endpoint's origin", &endpoint, true},
        {"a package at another origin", &elsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto update = check_naming(endpoint.url("latest.json"), endpoint, c.package_host->url("pkg"),
                                         site_->key.sign(body), site_->key.pubkey_setting());
        ASSERT_TRUE(update.has_value()) << update.error();
        ASSERT_TRUE(update->has_value());
        const auto outcome = run(**update);
        ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
        const auto requests = c.package_host->requests();
        ASSERT_FALSE(requests.empty());
        const auto& sent = requests.back();
        EXPECT_EQ(sent.target, "/pkg");
        EXPECT_EQ(sent.header("X-Check"), "yes");
        EXPECT_EQ(sent.count("Authorization"), c.credentials ? 1 : 0);
        EXPECT_EQ(sent.count("Cookie"), c.credentials ? 1 : 0);
    }
}

TEST_F(DownloadPackage, a_package_named_by_an_https_endpoint_must_be_https) {
    testing::EndpointServer endpoint(testing::Tls::SelfSigned);
    testing::EndpointServer plain;
    const std::string body = "MZ package over TLS";
    for (const auto* server : {&endpoint, &plain}) server->route("pkg", testing::Route{.body = body});

    auto update = check_naming(endpoint.url("latest.json"), endpoint, plain.url("pkg"), site_->key.sign(body),
                               site_->key.pubkey_setting());
    ASSERT_TRUE(update.has_value()) << update.error();
    ASSERT_TRUE(update->has_value());
    auto outcome = run(**update);
    ASSERT_FALSE(outcome.result.has_value());
    EXPECT_EQ(outcome.result.error(),
              "the update package address must be https, as the update endpoint is: " + plain.url("pkg"));
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_TRUE(plain.requests().empty());

    update = check_naming(endpoint.url("latest.json"), endpoint, endpoint.url("pkg"), site_->key.sign(body),
                          site_->key.pubkey_setting());
    ASSERT_TRUE(update.has_value() && update->has_value());
    outcome = run(**update);
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    EXPECT_EQ(outcome.result->bytes.view(), body);
}

TEST_F(DownloadPackage, invalid_command_headers_fail_before_any_request) {
    struct Case {
        HeaderPairs headers;
        std::string error;
    };
    const std::vector<Case> cases{
        {{{"X-Good", "1"}, {"Bad Name", "1"}}, "invalid HTTP header name"},
        {{{"", "1"}}, "invalid HTTP header name"},
        {{{"X-Bad", "line\r\nInjected: 1"}}, "failed to parse header value"},
        {{{"X-Bad", std::string("nul\0", 4)}}, "failed to parse header value"},
        {{{"X-Bad", "del\x7f"}}, "failed to parse header value"},
    };
    const auto before = request_log().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const auto outcome = run(update("/files/pkg"), DownloadOptions{.headers = c.headers, .timeout = std::nullopt});
        ASSERT_FALSE(outcome.result.has_value());
        EXPECT_EQ(outcome.result.error(), c.error);
        EXPECT_TRUE(outcome.messages.empty());
    }
    EXPECT_EQ(request_log().size(), before);
}

TEST(DownloadContentLength, the_reported_length_follows_the_header_rules) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint64_t> length;
    };
    const std::vector<Case> cases{
        {"1234", 1234},
        {"+1234", 1234},
        {"0", 0},
        {" 12\t", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"++1", std::nullopt},
        {"12 34", std::nullopt},
        {"0x10", std::nullopt},
        {"12\x01", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        EXPECT_EQ(parse_content_length(c.value), c.length);
    }
}

#ifdef __linux__
// A field ("VmFlags", "Rss") of the mapping that holds `address`, from /proc/self/smaps.
std::string mapping_field(const void* address, std::string_view field) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long begin = 0, end = 0;
        // A mapping's first line is its address range; the lines after it name its properties.
        if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2)
            inside = at >= begin && at < end;
        else if (inside && line.starts_with(field) && line[field.size()] == ':')
            return line;
    }
    return "";
}

// The KiB of [begin, begin + length) that are in memory, from the present bit of each page's entry in
// /proc/self/pagemap (a mapping may hold other blocks too).
long resident_kib(const void* begin, std::size_t length) {
    constexpr std::uintptr_t kPage = 4096;
    const auto first = reinterpret_cast<std::uintptr_t>(begin) / kPage;
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + length + kPage - 1) / kPage;
    std::vector<std::uint64_t> entries(last - first);
    std::ifstream pagemap("/proc/self/pagemap", std::ios::binary);
    pagemap.seekg(static_cast<std::streamoff>(first * sizeof(std::uint64_t)));
    if (!pagemap.read(reinterpret_cast<char*>(entries.data()),
                      static_cast<std::streamsize>(entries.size() * sizeof(std::uint64_t))))
        return -1;
    long present = 0;
    for (const auto entry : entries) present += static_cast<long>(entry >> 63);
    return present * static_cast<long>(kPage / 1024);
}

// A package block is written once, front to back. Asking for huge pages made the kernel clear 2 MiB at
// a time on every fault, which on a virtual machine that hands idle memory back to its host made the
// whole download more than twice as slow: a package block is ordinary memory.
TEST(PackageBuffer, a_large_package_block_asks_for_no_huge_pages) {
    ByteBuffer buffer;
    buffer.reserve(std::size_t{64} * 1024 * 1024);
    buffer.append(std::vector<std::uint8_t>(1024 * 1024, 7));
    const std::string flags = mapping_field(buffer.data() + buffer.capacity() / 2, "VmFlags");
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
}

// The pages of a package block are provided a few MiB ahead of the bytes, in one call each time
// rather than a fault per page (Linux 5.14 and later), but never for the whole announced length at once: a server that
// announces 2 GiB and sends a little must not make the launcher hold 2 GiB. The bytes stay intact
// when the block grows.
TEST(PackageBuffer, pages_are_provided_a_few_mib_ahead_of_the_bytes_held) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t reserved;  // 0: the block grows as bytes arrive
        std::size_t appended;
    };
    const std::vector<Case> cases{
        {"a block sized from the announced length", 256 * kMiB, 1 * kMiB},
        {"the same block further along", 256 * kMiB, 100 * kMiB},
        {"a block that grows", 0, 36 * kMiB},
    };
    std::vector<std::uint8_t> piece(512 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuffer buffer;
        if (c.reserved != 0) buffer.reserve(c.reserved);
        for (std::size_t at = 0; at < c.appended; at += piece.size()) {
            piece.front() = static_cast<std::uint8_t>(at / piece.size());
            buffer.append(piece);
        }
        ASSERT_EQ(buffer.size(), c.appended);
        const long ahead =
            resident_kib(buffer.data(), buffer.capacity()) - static_cast<long>(c.appended / 1024);
        EXPECT_GE(ahead, 1024) << "KiB beyond the bytes";
        EXPECT_LE(ahead, 9 * 1024) << "KiB beyond the bytes";
        for (std::size_t at = 0; at < c.appended; at += piece.size())
            ASSERT_EQ(buffer.data()[at], static_cast<std::uint8_t>(at / piece.size())) << at;
    }
}
#endif

}  // namespace
}  // namespace tarnwick::updater
