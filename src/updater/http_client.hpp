#pragma once
// The update checker's HTTP(S) client: one GET at a time, with the checker's user agent, TLS
// switches, total time-out and proxy. Error texts read "<kind> for url (<url>)".
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "updater/headers.hpp"

namespace tarnwick::updater {

// This checker's package name and version joined by "/".
inline constexpr std::string_view kUserAgent = "tarnwick-plugin-updater/2.9";
static_assert(kUserAgent.size() == 27);

// Redirects followed by one request before it fails.
inline constexpr int kMaxRedirects = 10;

// The limits of a request for which no total time-out was given. Each holds per request (each
// redirect is a request of its own), so a server that trickles is cut off as surely as a silent one.
struct TransferLimits {
    std::chrono::milliseconds connect{30'000};  // name resolution, TCP and TLS handshake
    std::chrono::milliseconds head{60'000};     // from the start until the answer's head has ended
    std::chrono::milliseconds stall{60'000};    // a period of this length in which fewer than
    std::uint64_t stall_bytes = 16 * 1024;      // this many bytes arrive ends the request
};

struct HttpClientOptions {
    bool accept_invalid_certs = false;                   // no check of the peer's certificate chain
    bool accept_invalid_hostnames = false;               // no check that the certificate names the host
    std::optional<std::chrono::milliseconds> timeout{};  // total time of one request
    std::optional<base::Url> proxy{};                    // for every scheme; none: the client's default proxy handling
    std::optional<std::string> ca_bundle{};              // trust anchors in place of the system's (tests only)
    TransferLimits limits{};                             // apply only while `timeout` is unset
    std::stop_token quit{};                              // a stop ends the request at once
};

// Runs once no body byte has arrived for `after` since the last piece, for work on what has arrived
// that must not wait for the next piece.
struct QuietHook {
    std::chrono::milliseconds after{};
    std::function<void()> run{};
};

struct HttpResponseHead {
    long status = 0;
    HeaderList headers;  // of the final response, after redirects
    // "Content-Length" read by parse_content_length; nothing when absent or not a decimal number.
    std::optional<std::uint64_t> content_length{};
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

// The error kinds and their texts.
enum class HttpErrorKind { Builder, Request, Body, Decode };
struct HttpError {
    HttpErrorKind kind;
    std::string url;       // empty when the failure concerned no request
    std::string cause{};   // the library's own account (or ours, for a framing fault); for the log only
    bool stalled = false;  // the head or too few bytes arrived within their limits
    // "error sending request for url (https://...)" and the like: the text the page receives.
    std::string text() const;
    // The text followed by the cause, for the standard-error line.
    std::string log_line() const;
};

// Writes the error's log line (with the library's cause) on standard error and returns the text the
// page receives.
std::string reported_text(const HttpError& error);

class HttpClient {
public:
    // Fails with a Builder error when the proxy's scheme is not one the client can use.
    [[nodiscard]] static std::expected<HttpClient, HttpError> build(HttpClientOptions options);

    // GET with the body read whole. Failures before the response head are Request errors, after it
    // Body errors.
    [[nodiscard]] std::expected<HttpResponse, HttpError> get(const base::Url& url, const HeaderList& headers) const;

    // GET with the body streamed. `on_head` runs as soon as the final head has ended (before any body
    // byte); returning false stops the transfer without error and without reading the body.
    // `on_chunk` runs for each piece of the body in order; returning false stops the transfer the
    // same way. Returns the head. Redirects are followed up to kMaxRedirects times, and a request
    // that starts on https follows only https addresses. A body longer or shorter than a valid
    // "Content-Length" is a Body error. An interim (1xx) answer followed by bytes of another protocol
    // is the final answer: its head goes to `on_head` and none of those bytes to `on_chunk`.
    [[nodiscard]] std::expected<HttpResponseHead, HttpError> get_streamed(
        const base::Url& url, const HeaderList& headers, const std::function<bool(const HttpResponseHead&)>& on_head,
        const std::function<bool(std::span<const std::uint8_t>)>& on_chunk, const QuietHook& on_quiet = {}) const;

    const HttpClientOptions& options() const noexcept { return options_; }

private:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
    HttpClientOptions options_;
};

// The "Content-Length" value: nothing when absent, when it holds a byte other than printable ASCII,
// space or tab, or when it is not a decimal number ("+" may lead).
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

}  // namespace tarnwick::updater
