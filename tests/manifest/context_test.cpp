/*
 * Checks the application context that run_context_builder produces: identity, addresses, bundle
 * icons and their files, updater settings, the window icon, the page script, the assets and the
 * permission authority. A fixture builds the context once per suite on a separate thread, and
 * every TEST_F reads that shared copy. Two standalone tests cover how unwrap turns parser errors
 * into fatal errors and how the asset provider serves hand-made assets.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "catalogue_description.hpp"
#include "manifest/context_builder.hpp"
#include "manifest/unwrap.hpp"
#include "platform/fatal.hpp"
#include "updater/settings.hpp"

namespace tarnwick::manifest {
namespace {

// Every TEST_F shares one context built before the first of them runs. ctx() dereferences it
// without a check; identity_and_version is where its presence is asserted.
class Context : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built the way the program builds it: on a thread of its own, handed back through the join.
        std::thread builder([] { context_ = run_context_builder(std::nullopt, embedded_assets()); });
        // Joining before returning makes the thread's write to context_ visible to every test that
        // follows.
        builder.join();
    }
    static const shell::AppContext& ctx() { return *context_; }
    static inline std::optional<shell::AppContext> context_;
};

TEST_F(Context, identity_and_version) {
    ASSERT_TRUE(context_.has_value());
    const auto& config = ctx().config;
    EXPECT_EQ(config.product_name, "Tarnwick");
    EXPECT_EQ(config.version, "1.0.3");
    EXPECT_EQ(config.identifier, "org.tarnwick.app");
    EXPECT_TRUE(config.declared_windows.empty());
    EXPECT_TRUE(config.global_page_api);
    const auto& package = ctx().package_info;
    EXPECT_EQ(package.name, "Tarnwick");
    EXPECT_EQ(package.version, *base::Version::parse("1.0.3"));
    EXPECT_TRUE(package.version.build.empty());  // equality ignores build metadata
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "");
    EXPECT_EQ(package.package_name, "tarnwick");
}

TEST_F(Context, development_and_front_end_addresses_are_localhost_port_8100) {
    const auto& config = ctx().config;
    ASSERT_TRUE(config.development_url.has_value());
    ASSERT_TRUE(config.frontend_location.has_value());
    // frontend_location is a variant, and the test requires its Url alternative. A null result
    // stops the test before the dereference below.
    const auto* frontend = std::get_if<base::Url>(&*config.frontend_location);
    ASSERT_NE(frontend, nullptr);
    // Both addresses must give the same text, trailing slash included, and the same port.
    for (const base::Url* url : {&*config.development_url, frontend}) {
        EXPECT_EQ(url->as_str(), "http://localhost:8100/");
        EXPECT_EQ(url->port(), 8100);
    }
}

TEST_F(Context, five_bundle_icons_in_order_and_each_file_exists) {
    const std::vector<std::string> expected{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(ctx().config.bundle.icons, expected);
    // The files themselves: PNG with the size their name says, then the two container formats.
    const struct {
        const char* path;
        std::string magic;
        std::uint32_t png_side;  // 0: not a PNG
    } files[] = {
        {"icons/32x32.png", "\x89PNG\r\n\x1a\n", 32},       {"icons/128x128.png", "\x89PNG\r\n\x1a\n", 128},
        {"icons/128x128@2x.png", "\x89PNG\r\n\x1a\n", 256}, {"icons/icon.icns", "icns", 0},
        {"icons/icon.ico", std::string("\0\0\1\0", 4), 0},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        // Paths are joined to TARNWICK_SOURCE_DIR, so the files are read from the source tree;
        // binary mode keeps every byte. A missing file reads as empty and fails the size check.
        std::ifstream in(std::filesystem::path(TARNWICK_SOURCE_DIR) / f.path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // More than 24 bytes are needed because width and height are read at offsets 16 to 23.
        ASSERT_GT(bytes.size(), 24u);
        EXPECT_EQ(bytes.substr(0, f.magic.size()), f.magic);
        if (f.png_side == 0) continue;
        // Reads four bytes big-endian. The unsigned char cast stops high bytes from
        // sign-extending, so bytes 00 00 01 00 give 256.
        const auto be32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
            return v;
        };
        EXPECT_EQ(be32(16), f.png_side);  // IHDR width
        EXPECT_EQ(be32(20), f.png_side);  // IHDR height
    }
}

TEST_F(Context, update_settings_object_keys_in_order_with_a_39_character_placeholder_key) {
    const auto& settings = ctx().config.plugin_settings;
    ASSERT_EQ(settings.size(), 1u);
    const base::Json& updater = settings.at("updater");
    ASSERT_TRUE(updater.is_object());
    std::vector<std::string> keys;
    for (const auto& item : updater.items()) keys.push_back(item.key());
    // Key order is part of the expectation, and the dump below also fixes the exact compact text.
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "dialog", "endpoints", "pubkey"}));
    EXPECT_EQ(updater["active"], true);
    EXPECT_EQ(updater["dialog"], true);
    ASSERT_TRUE(updater["endpoints"].is_array());
    ASSERT_EQ(updater["endpoints"].size(), 1u);
    const auto endpoint = base::Url::parse(updater["endpoints"][0].get<std::string>());
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->scheme(), "https");
    EXPECT_EQ(endpoint->path(), "/tarnwick/latest.json");
    const std::string pubkey = updater["pubkey"].get<std::string>();
    // The key is checked only for shape: 39 characters, all capitals or underscores.
    EXPECT_EQ(pubkey.size(), 39u);
    EXPECT_TRUE(std::all_of(pubkey.begin(), pubkey.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }));
    EXPECT_EQ(updater.dump(),
              R"({"active":true,"dialog":true,"endpoints":["https://updates.tarnwick.example/tarnwick/latest.json"],)"
              R"("pubkey":"TARNWICK_UPDATER_PUBLIC_KEY_PLACEHOLDER"})");
}

TEST_F(Context, the_update_checker_accepts_its_settings_and_ignores_active_and_dialog) {
    // Parses the same Json the previous test inspected; on failure the parser's error text is
    // printed.
    const auto settings = updater::parse_updater_settings(ctx().config.plugin_settings.at("updater"));
    ASSERT_TRUE(settings.has_value()) << settings.error();
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints.front().as_str(), kUpdateEndpoint);
    EXPECT_EQ(settings->pubkey, kUpdatePublicKeyPlaceholder);
    // The settings name none of the dangerous flags, so each must come out false.
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
}

TEST_F(Context, default_window_icon_is_16_by_16_rgba_pixels) {
    ASSERT_TRUE(ctx().default_window_icon.has_value());
    const auto& icon = *ctx().default_window_icon;
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    ASSERT_NE(icon.rgba, nullptr);
    // Opaque in the middle, transparent in the corner: a real picture, not a blank block.
    const auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 16 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(8, 8), 0xFF);
    EXPECT_EQ(alpha(15, 15), 0);
}

TEST_F(Context, the_page_script_is_the_shells_page_api) {
    ASSERT_TRUE(ctx().page_api_scripts.has_value());
    const auto& scripts = *ctx().page_api_scripts;
    ASSERT_EQ(scripts.size(), 1u);
    // Only the presence of the page API's name is checked, not the rest of the script.
    EXPECT_NE(scripts[0].find("window.tarnwick"), std::string_view::npos);
}

TEST_F(Context, embedded_assets_are_empty) {
    const auto& assets = *ctx().assets;
    // None of these spellings of the root or index page is found, and iteration is empty, so the
    // provider holds no files.
    for (const char* path : {"", "/", "index.html", "/index.html"}) EXPECT_FALSE(assets.get(path).has_value()) << path;
    EXPECT_TRUE(assets.iter().empty());
    EXPECT_TRUE(assets.csp_hashes("index.html").empty());
}

TEST(ContextParseFailure, is_fatal_with_the_parsers_text_at_one_source_position) {
    // Runs a parser, passes its result to unwrap and returns the fatal error thrown. If nothing is
    // thrown, the test fails and an error reading "none" is returned, so every path yields a
    // value.
    const auto failure = [](auto parse) -> platform::FatalError {
        try {
            unwrap(parse());
        } catch (const platform::FatalError& error) {
            return error;
        }
        ADD_FAILURE() << "no fatal error";
        return platform::FatalError("none");
    };
    const auto url = failure([] { return base::Url::parse("localhost:8100"); });
    const auto glob = failure([] { return base::GlobPattern::compile("[*"); });
    const auto version = failure([] { return base::Version::parse("1.0"); });
    // The message is a fixed prefix with the parser's own error text in quotes, so the parse is
    // repeated here to get that text.
    EXPECT_EQ(std::string(url.what()),
              "unexpected error result: \"" + base::Url::parse("localhost:8100").error() + "\"");
    EXPECT_NE(std::string(glob.what()).find("unclosed character class"), std::string::npos) << glob.what();
    EXPECT_NE(std::string(version.what()), "unexpected error result: \"\"");
    // All three errors pass through the same unwrap call, so each must report the same file, line
    // and column.
    for (const auto* other : {&glob, &version}) {
        EXPECT_STREQ(other->where().file_name(), url.where().file_name());
        EXPECT_EQ(other->where().line(), url.where().line());
        EXPECT_EQ(other->where().column(), url.where().column());
    }
}

TEST(AssetProvider, finds_stored_files_and_gathers_page_digests_after_the_common_ones) {
    auto assets = std::make_unique<shell::EmbeddedAssets>();
    assets->files = {{"index.html", "<p>hi</p>"}, {"app.js", "run()"}};
    assets->csp_hashes = {"'sha256-common'"};
    assets->page_csp_hashes = {{"index.html", {"'sha256-page'"}}};
    // The provider takes ownership of the assets through the moved pointer.
    const shell::AssetProvider provider(std::move(assets));
    EXPECT_EQ(provider.get("app.js"), "run()");
    EXPECT_FALSE(provider.get("missing.js").has_value());
    // iter lists paths in the order the files were stored, not sorted.
    EXPECT_EQ(provider.iter(), (std::vector<std::string_view>{"index.html", "app.js"}));
    // A page's digests follow the common ones; a path with no page entry gets only the common
    // list.
    EXPECT_EQ(provider.csp_hashes("index.html"), (std::vector<std::string_view>{"'sha256-common'", "'sha256-page'"}));
    EXPECT_EQ(provider.csp_hashes("app.js"), (std::vector<std::string_view>{"'sha256-common'"}));
}

TEST_F(Context, the_authority_holds_the_whole_catalogue_and_table) {
    const auto& authority = *ctx().authority;
    // The authority must match the same fixture the catalogue and table tests use, so it holds the
    // full result rather than a subset.
    EXPECT_EQ(fixture::describe(authority.manifests()), fixture::expected_catalogue());
    std::vector<std::string> keys;
    for (const auto& [key, list] : authority.grants().allowed) keys.push_back(key);
    EXPECT_EQ(keys, fixture::expected_table_keys());
    // This agrees with the false check_app_commands the command-table test expects on the grants.
    EXPECT_FALSE(authority.check_app_commands());
}

}  // namespace
}  // namespace tarnwick::manifest
