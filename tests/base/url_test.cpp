/*
 * Table tests for Url::parse. Accepted inputs are compared on their normalised text, each
 * component, the host kind and a second parse of their own text. Rejected inputs must yield a
 * non-empty message. A separate test covers port_or_known_default for known and unknown schemes.
 */
#include <gtest/gtest.h>

#include "base/url.hpp"

namespace tarnwick::base {
namespace {

// text is the expected as_str() output, and a port of std::nullopt means none was given or it was
// the scheme's default.
struct ParseCase {
    const char* input;
    const char* text;
    const char* scheme;
    const char* host;
    HostKind kind;
    std::optional<std::uint16_t> port;
    const char* path;
    const char* query;
};

TEST(Url, parses_scheme_host_kind_port_path_and_query) {
    const ParseCase cases[] = {
        {"http://localhost:8100/", "http://localhost:8100/", "http", "localhost", HostKind::Domain, 8100, "/", ""},
        {"HTTP://LocalHost:8100/ui/index.html?a=1#top", "http://localhost:8100/ui/index.html?a=1#top", "http",
         "localhost", HostKind::Domain, 8100, "/ui/index.html", "a=1"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/", "http", "127.0.0.1", HostKind::Ipv4, 8123, "/", ""},
        {"http://127.200.3.4/", "http://127.200.3.4/", "http", "127.200.3.4", HostKind::Ipv4, std::nullopt, "/", ""},
        {"http://128.0.0.1/", "http://128.0.0.1/", "http", "128.0.0.1", HostKind::Ipv4, std::nullopt, "/", ""},
        {"http://[::1]:8100/x", "http://[::1]:8100/x", "http", "::1", HostKind::Ipv6, 8100, "/x", ""},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http", "::1", HostKind::Ipv6, std::nullopt, "/", ""},
        {"http://[::2]/", "http://[::2]/", "http", "::2", HostKind::Ipv6, std::nullopt, "/", ""},
        // Default ports count as none.
        {"http://localhost:80/", "http://localhost/", "http", "localhost", HostKind::Domain, std::nullopt, "/", ""},
        {"https://localhost:443/", "https://localhost/", "https", "localhost", HostKind::Domain, std::nullopt, "/", ""},
        {"https://localhost:80/", "https://localhost:80/", "https", "localhost", HostKind::Domain, 80, "/", ""},
        {"https://updates.tarnwick.example/tarnwick/latest.json",
         "https://updates.tarnwick.example/tarnwick/latest.json", "https", "updates.tarnwick.example", HostKind::Domain,
         std::nullopt, "/tarnwick/latest.json", ""},
        // Names that only contain "localhost" are plain domains.
        {"http://localhost.example.com/", "http://localhost.example.com/", "http", "localhost.example.com",
         HostKind::Domain, std::nullopt, "/", ""},
        {"http://assets.localhost/", "http://assets.localhost/", "http", "assets.localhost", HostKind::Domain,
         std::nullopt, "/", ""},
        // Shorthand IPv4 forms are normalised before the host's kind is decided.
        {"http://127.1:8100", "http://127.0.0.1:8100/", "http", "127.0.0.1", HostKind::Ipv4, 8100, "/", ""},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/", "http", "127.0.0.1", HostKind::Ipv4, std::nullopt, "/", ""},
        {"tarnwick://localhost/x", "tarnwick://localhost/x", "tarnwick", "localhost", HostKind::Domain, std::nullopt,
         "/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = Url::parse(c.input);
        // ASSERT_TRUE returns from the whole test body, so one rejected input stops the remaining
        // cases; the parse error is printed with it.
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->as_str(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->host_kind(), c.kind);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        // domain() has a value exactly for hosts of kind Domain, never for IPv4 or IPv6 literals.
        EXPECT_EQ(url->domain().has_value(), c.kind == HostKind::Domain);
        // Serialising is stable: the text parses to the same URL.
        EXPECT_EQ(Url::parse(url->as_str()), url);
    }
}

TEST(Url, known_default_ports_fill_in_when_none_is_given) {
    EXPECT_EQ(Url::parse("http://a.example/")->port_or_known_default(), 80);
    EXPECT_EQ(Url::parse("https://a.example/")->port_or_known_default(), 443);
    EXPECT_EQ(Url::parse("http://a.example:8100/")->port_or_known_default(), 8100);
    // No known default for the tarnwick scheme, so the result stays empty.
    EXPECT_EQ(Url::parse("tarnwick://a.example/")->port_or_known_default(), std::nullopt);
}

TEST(Url, refuses_what_is_not_an_absolute_url_with_a_readable_message) {
    // Covers an empty string and two inputs with no "//" authority ("localhost:8100" and
    // "/relative/path"). It also covers a space in the host, ports outside 0 to 65535, an octet
    // above 255, five IPv4 parts, an unclosed IPv6 bracket and about:blank.
    const char* cases[] = {
        "",
        "localhost:8100",
        "/relative/path",
        "http://a b/",
        "http://localhost:65536/",
        "http://localhost:-1/",
        "http://256.1.1.1/",
        "http://1.2.3.4.5/",
        "http://[::1/",
        "about:blank",
    };
    for (const char* input : cases) {
        SCOPED_TRACE(input);
        auto url = Url::parse(input);
        // On an unexpected success the accepted URL's text is printed instead of an error.
        ASSERT_FALSE(url.has_value()) << url->as_str();
        EXPECT_FALSE(url.error().empty());
    }
    EXPECT_FALSE(Url::parse(std::string_view("http://a\0b/", 11)).has_value());
}

}  // namespace
}  // namespace tarnwick::base
