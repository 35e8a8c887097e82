// The update checker's settings object: accepted spellings, defaults, ignored keys and refusals.
#include <gtest/gtest.h>

#include "manifest/context_builder.hpp"
#include "updater/settings.hpp"

namespace tarnwick::updater {
namespace {

using base::Json;

// Tests the updater settings parser on JSON objects: the object compiled into the program, the
// camelCase and kebab-case spellings of each key, defaults for absent keys, and refusals whose
// exact error text is compared. This helper turns JSON text into the cases' input. The first test
// instead builds the application context as start-up does and takes its "updater" entry. The
// parser returns a result holding either the parsed fields or one error string, so each case
// asserts success before reading fields, or failure before reading the error.
Json parse(std::string_view text) { return Json::parse(text); }

TEST(settings, the_compiled_settings_object_is_accepted_and_its_extra_keys_ignored) {
    // The object the program itself carries, built as start-up builds it.
    std::optional<shell::AppContext> context;
    // build_app_context fills the optional in place from the embedded assets, and the assertion
    // guards the at() lookup below.
    manifest::build_app_context(context, manifest::embedded_assets());
    ASSERT_TRUE(context.has_value());
    Json compiled = context->config.plugin_settings.at("updater");
    ASSERT_TRUE(compiled.contains("active") && compiled.contains("dialog"));  // read by nobody
    // An added unknown key must not cause a refusal, so keys the parser does not read are ignored.
    compiled["somethingElse"] = {{"x", 1}};
    auto settings = parse_updater_settings(compiled);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].scheme(), "https");
    // Only the scheme and the end of the path are pinned, so the host can be anything; as_str()
    // shows the whole address when the check fails.
    EXPECT_TRUE(settings->endpoints[0].path().ends_with("/tarnwick/latest.json")) << settings->endpoints[0].as_str();
    EXPECT_EQ(settings->pubkey, compiled.at("pubkey").get<std::string>());
    // The compiled key is passed through unchanged, and its length is pinned at 39 characters.
    EXPECT_EQ(settings->pubkey.size(), 39u);
    EXPECT_TRUE(settings->windows.installer_args.empty());
    // For the compiled object the Windows install mode is Passive, and none of the three dangerous
    // flags is set.
    EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

TEST(settings, both_spellings_of_each_key_are_read) {
    // The two texts differ only in how the keys are spelled, so every field must come out the same
    // either way; the insecure-transport flag is set so that the http endpoint is accepted.
    for (const char* text : {
             R"({"pubkey":"k","endpoints":["http://127.0.0.1/a"],"dangerousInsecureTransportProtocol":true,
                "dangerousAcceptInvalidCerts":true,"dangerousAcceptInvalidHostnames":true,
                "windows":{"installerArgs":["/D=C:\\x","-y"],"installMode":"quiet"}})",
             R"({"pubkey":"k","endpoints":["http://127.0.0.1/a"],"dangerous-insecure-transport-protocol":true,
                "dangerous-accept-invalid-certs":true,"dangerous-accept-invalid-hostnames":true,
                "windows":{"installer-args":["/D=C:\\x","-y"],"install-mode":"quiet"}})",
         }) {
        SCOPED_TRACE(text);
        auto settings = parse_updater_settings(parse(text));
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
        EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
        EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
        EXPECT_EQ(settings->windows.installer_args, (std::vector<std::string>{"/D=C:\\x", "-y"}));
        EXPECT_EQ(settings->windows.install_mode, InstallMode::Quiet);
    }
}

TEST(settings, absent_keys_take_their_defaults) {
    struct Case {
        std::string_view text;
        InstallMode mode;
    };
    // A windows value that is null, empty or has an unknown key still leaves the install mode at
    // Passive; only a given installMode changes it.
    const Case cases[] = {
        {R"({"pubkey":"k"})", InstallMode::Passive},
        {R"({"pubkey":"k","windows":null})", InstallMode::Passive},
        {R"({"pubkey":"k","windows":{}})", InstallMode::Passive},
        {R"({"pubkey":"k","windows":{"installMode":"basicUi"}})", InstallMode::BasicUi},
        {R"({"pubkey":"k","windows":{"installMode":"passive","other":1}})", InstallMode::Passive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto settings = parse_updater_settings(parse(c.text));
        ASSERT_TRUE(settings) << settings.error();
        EXPECT_TRUE(settings->endpoints.empty());
        EXPECT_TRUE(settings->windows.installer_args.empty());
        EXPECT_EQ(settings->windows.install_mode, c.mode);
    }
}

TEST(settings, refused_settings_give_the_reason) {
    // Mode names are matched case-sensitively, so Quiet is refused. Different keys may use
    // different spellings, as the silent case gets as far as the mode check, but both spellings of
    // one key count as a duplicate, reported under the camelCase name. One http endpoint among
    // https ones is enough for a refusal.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"endpoints":["https://a.example/x"]})", "missing field `pubkey`"},
        {R"({"endpoints":["http://a.example/x"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":["https://a.example/x","http://b.example/x"],"pubkey":"k"})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"endpoints":["https://a.example/x"],"pubkey":"k","dangerousInsecureTransportProtocol":false,
            "dangerous-accept-invalid-certs":true,"windows":{"installMode":"silent"}})",
         "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":"k","windows":{"installMode":"Quiet"}})",
         "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey":"k","windows":{"installerArgs":"/S"}})", "invalid type: string \"/S\", expected a sequence"},
        {R"({"pubkey":"k","windows":{"installerArgs":[1]}})", "invalid type: integer `1`, expected a string"},
        {R"({"pubkey":"k","endpoints":"https://a.example/x"})",
         "invalid type: string \"https://a.example/x\", expected a sequence"},
        {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
        {R"({"pubkey":"k","dangerousAcceptInvalidCerts":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"pubkey":"k","dangerousAcceptInvalidCerts":true,"dangerous-accept-invalid-certs":true})",
         "duplicate field `dangerousAcceptInvalidCerts`"},
        {R"(null)", "invalid type: null, expected the updater settings object"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto settings = parse_updater_settings(parse(text));
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), error);
    }
}

TEST(settings, an_endpoint_that_is_not_a_url_is_refused_with_the_url_parser_text) {
    auto settings = parse_updater_settings(parse(R"({"pubkey":"k","endpoints":["not a url"]})"));
    ASSERT_FALSE(settings);
    // The expected message comes from parsing the same text directly, so the test holds whatever
    // the URL parser's wording is.
    auto url = base::Url::parse("not a url");
    ASSERT_FALSE(url);
    EXPECT_EQ(settings.error(), url.error());
}

TEST(settings, insecure_endpoints_pass_when_insecure_transport_is_allowed) {
    // With the insecure-transport flag set, both the http and the https endpoint are kept.
    auto settings =
        parse_updater_settings(parse(R"({"pubkey":"k","endpoints":["http://127.0.0.1:9/a","https://b.example/"],
                  "dangerousInsecureTransportProtocol":true})"));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->endpoints.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::updater
