// What a check makes of the manifest it fetched: the version decision against 1.0.3, the package
// entry, the reader's errors, and the answer handed to the page.
#include <gtest/gtest.h>

#include "check_test_support.hpp"
#include "updater/update_info.hpp"

namespace tarnwick::updater {
namespace {

using base::Json;
using testing::EndpointServer;

// Serves each case's manifest on its own route and runs one check against 1.0.3.
class ManifestCheck : public ::testing::Test {
protected:
    // Each call serves `body` on a fresh route ("m0", "m1", …) taken from next_, so cases on the
    // one server_ never see each other's manifest. The check's only endpoint is that route, and
    // the environment reports 1.0.3 as the running version. The result is an error text, an empty
    // optional for no update, or the pending update.
    std::expected<std::optional<PendingUpdate>, std::string> check(const std::string& body, CheckArgs args = {}) {
        std::string name = "m" + std::to_string(next_++);
        server_.route(name, testing::Route{.body = body});
        auto settings = testing::test_settings({server_.url(name)});
        auto environment = testing::test_environment("1.0.3");
        return testing::run_check(settings, environment, std::move(args));
    }
    // "null", "update <version> <package url>" or the error text.
    std::string outcome(const std::string& body, CheckArgs args = {}) {
        // Folds the three kinds of result into one comparable string. The package URL comes from
        // download_url, so tests about platform entries can see which entry was chosen.
        auto result = check(body, std::move(args));
        if (!result) return result.error();
        if (!*result) return "null";
        return "update " + (*result)->version + " " + (*result)->download_url.as_str();
    }

    // One server for the fixture's lifetime; each call to check adds one route to it.
    EndpointServer server_;
    // Counter that keeps route names unique within a test, starting at "m0".
    int next_ = 0;
};

using check_manifest = ManifestCheck;

Json single(std::string_view version) { return testing::manifest_for(version); }

// Only version and platforms, with no top-level url or signature, so the package must come from an
// entry of the platforms object.
Json with_platforms(std::string_view version, Json platforms) {
    return {{"version", version}, {"platforms", std::move(platforms)}};
}

// One platform entry with a fixed signature. Cases that need a field missing build the object by
// hand instead.
Json entry(std::string_view url) { return {{"url", url}, {"signature", "sig"}}; }

// Against 1.0.3, a leading "v", even doubled, is dropped from the reported version. An equal
// version never updates, not even with downgrades allowed, and a lower one updates only when they
// are allowed. "1.0.3+build" and "1.0.4-rc.1" are newer, "1.0.3-rc.1" is older.
TEST_F(check_manifest, announced_versions_are_decided_against_the_running_one) {
    struct Case {
        Json manifest;
        bool allow_downgrades;
        std::string expected;
    };
    // The leading space joins it to "update <version>" the way outcome does.
    const std::string package = " https://downloads.example/tarnwick.exe";
    // With "version" erased and the same text put under "name", the expected update shows that the
    // reader takes "name" when "version" is absent.
    Json by_name = single("1.0.4");
    by_name.erase("version");
    by_name["name"] = "1.0.4";
    const Case cases[] = {
        {single("v1.0.4"), false, "update 1.0.4" + package},
        {single("vv1.0.4"), false, "update 1.0.4" + package},
        {single("1.0.3"), false, "null"},
        {single("1.0.2"), false, "null"},
        {single("1.0.2"), true, "update 1.0.2" + package},
        {single("1.0.3"), true, "null"},
        {single("1.0.3+build"), false, "update 1.0.3+build" + package},
        {single("1.0.4-rc.1"), false, "update 1.0.4-rc.1" + package},
        {single("1.0.3-rc.1"), false, "null"},
        {by_name, false, "update 1.0.4" + package},
    };
    for (const auto& c : cases) {
        // Manifests repeat across cases (1.0.2 and 1.0.3 appear twice each), so the trace also
        // names the downgrade flag to tell such cases apart.
        SCOPED_TRACE(c.manifest.dump() + (c.allow_downgrades ? " allowing downgrades" : ""));
        EXPECT_EQ(outcome(c.manifest.dump(), CheckArgs{.allow_downgrades = c.allow_downgrades}), c.expected);
    }
}

// With no target, "windows-x86_64-nsis" wins over "windows-x86_64". The fallback error also comes
// for 1.0.0, so the entry is looked up before the version is weighed. An explicit target must
// match its key exactly, and the single-package form, or platforms set to null, ignores the
// target.
TEST_F(check_manifest, the_package_entry_comes_from_the_target_or_the_fallback_keys) {
    struct Case {
        std::string_view what;
        Json manifest;
        std::optional<std::string> target;
        std::string expected;
    };
    const Case cases[] = {
        {"the installer-kind key wins over the plain one",
         with_platforms("1.0.4", {{"windows-x86_64", entry("https://p.example/plain")},
                                  {"windows-x86_64-nsis", entry("https://p.example/nsis")}}),
         std::nullopt, "update 1.0.4 https://p.example/nsis"},
        {"the plain key serves when the installer-kind key is missing",
         with_platforms("1.0.4", {{"windows-x86_64", entry("https://p.example/plain")}}), std::nullopt,
         "update 1.0.4 https://p.example/plain"},
        {"neither key: the fallback text, also for a version that is not newer",
         with_platforms("1.0.0", {{"linux-x86_64", entry("https://p.example/linux")}}), std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
         "`platforms` object"},
        {"an explicit target picks exactly its key",
         with_platforms("1.0.4", {{"linux-x86_64", entry("https://p.example/linux")},
                                  {"windows-x86_64", entry("https://p.example/plain")}}),
         "linux-x86_64", "update 1.0.4 https://p.example/linux"},
        {"an explicit target that is missing",
         with_platforms("1.0.4", {{"windows-x86_64", entry("https://p.example/plain")}}), "windows-x86_64-msi",
         "the platform `windows-x86_64-msi` was not found in the response `platforms` object"},
        {"the single-package form serves any target", single("1.0.4"), "anything",
         "update 1.0.4 https://downloads.example/tarnwick.exe"},
        {"null platforms is the single-package form",
         Json{{"version", "1.0.4"}, {"platforms", nullptr}, {"url", "https://p.example/one"}, {"signature", "s"}},
         std::nullopt, "update 1.0.4 https://p.example/one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(c.manifest.dump(), CheckArgs{.target = c.target}), c.expected);
    }
}

// The reader's error text reaches the caller unchanged. For "1.0" and "not a url" the expected
// texts come from base::Version::parse and base::Url::parse, so these cases follow those parsers'
// wording. "v" fails as an empty string once its prefix is dropped. A platform entry without a
// signature fails even when another entry is complete.
TEST_F(check_manifest, malformed_manifests_fail_with_the_readers_text) {
    Json no_signature = single("1.0.4");
    no_signature.erase("signature");
    Json no_url = single("1.0.4");
    no_url.erase("url");
    Json bad_date = single("1.0.4");
    bad_date["pub_date"] = "2020-13-01T00:00:00Z";
    Json bad_notes = single("1.0.4");
    bad_notes["notes"] = 5;
    Json bad_package_url = single("1.0.4");
    bad_package_url["url"] = "not a url";
    const std::pair<Json, std::string> cases[] = {
        {Json{{"notes", "n"}, {"url", "https://p.example/"}, {"signature", "s"}}, "missing field `version`"},
        {single("1.0"), base::Version::parse("1.0").error()},
        {single("v"), "empty string, expected a semantic version"},
        {no_signature, "the `signature` field was not set on the updater response"},
        {no_url, "the `url` field was not set on the updater response"},
        {bad_date, "invalid value for `pub_date`: the month 13 is out of range (at position 5)"},
        {bad_notes, "invalid type: integer `5`, expected a string"},
        {bad_package_url, base::Url::parse("not a url").error()},
        {with_platforms("1.0.4", {{"windows-x86_64", entry("https://p.example/plain")},
                                  {"linux-x86_64", {{"url", "https://p.example/linux"}}}}),
         "missing field `signature`"},
        {with_platforms("1.0.4", {{"windows-x86_64", {{"signature", "s"}}}}), "missing field `url`"},
        {with_platforms("1.0.4", {{"windows-x86_64", {{"url", "not a url"}, {"signature", "s"}}}}),
         base::Url::parse("not a url").error()},
        {Json::array({1, 2}), "invalid type: sequence, expected an update manifest object"},
    };
    // Each case runs without a target and without downgrades, so only the reader's error can
    // decide it.
    for (const auto& [manifest, error] : cases) {
        SCOPED_TRACE(manifest.dump());
        EXPECT_EQ(outcome(manifest.dump()), error);
    }
}

// rawJson is the body from its fourth byte on, trailing newline included, spliced in as written.
// The date is reformatted: the fraction ".250" comes back as ".25" with the +05:30 offset kept.
// The escapes in notes are resolved in "body" but stay as written in rawJson, and the version
// loses its "v".
TEST_F(check_manifest, the_page_gets_the_update_with_the_manifest_exactly_as_received) {
    // Odd spacing, an unknown key, numbers nlohmann would rewrite and escapes must all survive; only
    // the byte-order mark, which the answer could not hold, is left out.
    const std::string body =
        "\xEF\xBB\xBF{ \"version\" : \"v1.2.0\",\n  \"zeta\": [1.10, 1e2, -0.0, 18446744073709551616],\n"
        "  \"notes\": \"caf\\u00e9 \\\"new\\\"\\n\",\r\n  \"pub_date\": \"2024-03-01T10:00:00.250+05:30\",\n"
        "  \"url\": \"https://p.example/a%20b.exe\", \"signature\": \"sig\", \"alpha\": {\"b\":1,\"a\":2} }\n";
    auto result = check(body);
    // Stops before the result is dereferenced; the message shows the check's error.
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    // 7 is the resource id the caller passes; it comes back as "rid" ahead of the other members.
    auto info = update_info_text(7, **result);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info,
              "{\"rid\":7,\"currentVersion\":\"1.0.3\",\"version\":\"1.2.0\","
              "\"date\":\"2024-03-01T10:00:00.25+05:30\",\"body\":\"caf\xC3\xA9 \\\"new\\\"\\n\","
              "\"rawJson\":" +
                  body.substr(3) + "}");
    // Confirms that the whole answer, raw body spliced in, is still valid JSON.
    EXPECT_TRUE(Json::accept(*info));
}

TEST_F(check_manifest, a_manifest_without_date_or_notes_answers_null_for_both) {
    // Compact input, so rawJson below equals the body character for character.
    auto result = check(R"({"version":"1.0.4","url":"https://p.example/x","signature":"s"})");
    ASSERT_TRUE(result && *result);
    // Missing pub_date and notes come out as JSON null for "date" and "body", not as absent
    // members.
    EXPECT_EQ(*update_info_text(1, **result),
              R"({"rid":1,"currentVersion":"1.0.3","version":"1.0.4","date":null,"body":null,)"
              R"("rawJson":{"version":"1.0.4","url":"https://p.example/x","signature":"s"}})");
}

TEST_F(check_manifest, the_pending_update_carries_what_the_download_and_install_need) {
    // The two channel names differ only in case. The expected entries show the later pair
    // replacing the earlier one in its place, with its own spelling and value.
    CheckArgs args{.headers = HeaderPairs{{"X-Channel", "beta"}, {"x-channel", "stable"}, {"Authorization", "t"}},
                   .timeout = std::chrono::milliseconds(5000),
                   .proxy = std::nullopt,
                   .target = std::nullopt,
                   .allow_downgrades = false};
    auto result = check(single("1.0.4").dump(), args);
    ASSERT_TRUE(result && *result) << (result ? "no update" : result.error());
    const PendingUpdate& update = **result;
    EXPECT_EQ(update.app_name, "Tarnwick");
    EXPECT_EQ(update.current_version, "1.0.3");
    EXPECT_EQ(update.version, "1.0.4");
    EXPECT_EQ(update.signature, "sig");
    EXPECT_EQ(update.body, "notes");
    ASSERT_TRUE(update.date);
    // The date read from the support manifest's pub_date, printed back in RFC 3339 form.
    EXPECT_EQ(*format_rfc3339(*update.date), "2020-06-22T19:25:57Z");
    // The check's own "Accept" stays out; a later pair of the same name replaced the earlier one.
    EXPECT_EQ(update.headers.entries(),
              (std::vector<HeaderList::Entry>{{"x-channel", "stable"}, {"Authorization", "t"}}));
    // The check's 5000 ms time-out is not carried into the pending update.
    EXPECT_FALSE(update.timeout);
    // The launch arguments the update will use, as the test environment supplies them.
    EXPECT_EQ(update.args, (std::vector<std::string>{"/opt/tarnwick/tarnwick"}));
    // The update carries a before_exit value for the install step.
    EXPECT_TRUE(update.before_exit);
}

}  // namespace
}  // namespace tarnwick::updater
