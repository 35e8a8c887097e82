#pragma once
// The update checker's HTTP(S) client: one GET at a time, with the checker's user agent, TLS
// switches, total time-out and proxy. Error texts read "<kind> for url (<url>)".
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/url.hpp"
#include "updater/headers.hpp"

namespace tarnwick::updater {

// This checker's package name and version joined by "/".
inline constexpr std::string_view kUserAgent = "tarnwick-plugin-updater/2.9";
static_assert(kUserAgent.size() == 27);

struct HttpClientOptions {
    bool accept_invalid_certs = false;      // no check of the peer's certificate chain
    bool accept_invalid_hostnames = false;  // no check that the certificate names the host
    std::optional<std::chrono::milliseconds> timeout{};  // total time of one request
    std::optional<shell::Url> proxy{};       // for every scheme; none: the client's default proxy handling
    std::optional<std::string> ca_bundle{};  // trust anchors in place of the system's (tests only)
};

struct HttpResponseHead {
    long status = 0;
    HeaderList headers;  // of the final response, after redirects
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

// The error kinds and their texts.
enum class HttpErrorKind { Builder, Request, Body, Decode };
struct HttpError {
    HttpErrorKind kind;
    std::string url;  // empty when the failure concerned no request
    // "error sending request for url (https://...)" and the like.
    std::string text() const;
};

class HttpClient {
public:
    // Fails with a Builder error when the proxy's scheme is not one the client can use.
    static std::expected<HttpClient, HttpError> build(HttpClientOptions options);

    // GET with the body read whole. Failures before the response head are Request errors, after it
    // Body errors.
    std::expected<HttpResponse, HttpError> get(const shell::Url& url, const HeaderList& headers) const;

    // GET with the body streamed. `on_head` runs once the final head is known; returning false stops
    // the transfer without error and without reading the body. `on_chunk` runs for each piece of the
    // body in order. Returns the head.
    std::expected<HttpResponseHead, HttpError> get_streamed(
        const shell::Url& url, const HeaderList& headers,
        const std::function<bool(const HttpResponseHead&)>& on_head,
        const std::function<void(std::span<const std::uint8_t>)>& on_chunk) const;

    const HttpClientOptions& options() const noexcept { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    HttpClientOptions options_;
};

}  // namespace tarnwick::updater
