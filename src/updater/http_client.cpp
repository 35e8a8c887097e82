#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <climits>
#include <memory>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/stdio.hpp"
#include "updater/credentials.hpp"

namespace tarnwick::updater {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes curl hands over per body callback: large pieces keep the per-chunk work (progress
// messages, hashing) small against the bytes moved.
constexpr long kReceiveBufferBytes = 512 * 1024;

void global_init() {
    // curl_global_init is not safe to race with other curl calls, so it runs once before any handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

long clamp_ms(std::chrono::milliseconds value) {
    // curl reads 0 as "no limit"; the shortest real limit is 1 ms.
    const auto ms = value.count();
    return ms <= 0 ? 1L : (ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms));
}

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer (one request, no redirects) has seen so far; the curl callbacks fill it.
struct Transfer {
    const std::function<bool(const HttpResponseHead&)>* on_head = nullptr;
    const std::function<bool(std::span<const std::uint8_t>)>* on_chunk = nullptr;
    HttpResponseHead head;
    std::optional<std::string> location;
    bool chunked = false;
    bool head_delivered = false;  // the final head went to on_head
    bool redirect = false;        // the head was a redirect to follow
    bool stopped = false;         // on_head or on_chunk declined the rest
    bool complete = false;        // the announced length has arrived
    bool stalled = false;         // cut off by the head or the low-speed limit
    std::uint64_t received = 0;   // body bytes
    std::uint64_t arrived = 0;    // every byte of head and body, for the low-speed limit
    bool quiet_due = false;       // a piece arrived and the quiet hook has not run since
    Clock::time_point last_chunk{};
    std::optional<std::string> framing_fault;
    std::optional<std::string> cut;  // why our own limits or a stop ended the transfer

    // The length the body must have: a valid "Content-Length" when no transfer coding frames it.
    std::optional<std::uint64_t> expected_length() const { return chunked ? std::nullopt : head.content_length; }
};

// The head of a final answer has ended: hand it over before any body byte. An interim (1xx) head
// is final only when the transfer goes on without another head.
bool end_of_head(Transfer& transfer, bool final = false) {
    if (transfer.head.status < 200 && !final) return true;  // an interim answer; the real head follows
    if (is_followed_redirect(transfer.head.status) && transfer.location) {
        transfer.redirect = true;
        return false;  // the redirect's body is never read
    }
    transfer.head.content_length = parse_content_length(transfer.head.headers.get("Content-Length"));
    transfer.head_delivered = true;
    if (!(*transfer.on_head)(transfer.head)) {
        transfer.stopped = true;
        return false;
    }
    if (transfer.expected_length() == 0u) {
        // The whole (empty) body is here; a kept-alive connection would otherwise be read until it closes.
        transfer.complete = true;
        return false;
    }
    return true;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.arrived += length;
    if (transfer.head_delivered) return length;  // trailers of a chunked body
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 1xx answer): forget the previous head.
        transfer.head = {};
        transfer.location.reset();
        transfer.chunked = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = trim(line.substr(space + 1, 3));
            long status = 0;
            for (char c : code)
                if (c >= '0' && c <= '9') status = status * 10 + (c - '0');
            transfer.head.status = status;
        }
        return length;
    }
    if (trim(line).empty()) return end_of_head(transfer) ? length : 0;  // 0 ends the transfer
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (header_name_equals(name, "location")) transfer.location = value;
    if (header_name_equals(name, "transfer-encoding")) transfer.chunked = true;
    // A server's header that our own rules would refuse is kept out rather than failing the transfer.
    (void)transfer.head.headers.append(std::move(name), std::move(value));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.arrived += length;
    if (!transfer.head_delivered) {
        // After an interim answer (101 Switching Protocols) the bytes are another protocol's, never a body.
        const bool interim = transfer.head.status < 200;
        if (!end_of_head(transfer, interim)) return 0;
        if (interim) {
            transfer.stopped = true;
            return 0;
        }
    }
    const auto expected = transfer.expected_length();
    if (expected && length > *expected - transfer.received) {
        transfer.framing_fault = fmt::format("the body is longer than its announced length of {} bytes", *expected);
        return 0;
    }
    transfer.received += length;
    if (!(*transfer.on_chunk)(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
        transfer.stopped = true;
        return 0;
    }
    transfer.quiet_due = true;
    transfer.last_chunk = Clock::now();
    if (expected && transfer.received == *expected) {
        // Done: the connection is dropped rather than waited on until the server closes it.
        transfer.complete = true;
        return 0;
    }
    return length;
}

// Runs one transfer to its end: curl's own end, a stop, or one of the limits. The limits are judged
// here, between waits, rather than in curl's progress callback, which runs only about once a second
// on a quiet connection: a quit and the quiet hook must not wait that long.
CURLcode perform(CURL* handle, Transfer& transfer, const HttpClientOptions& options, const QuietHook& on_quiet) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) {
        transfer.cut = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    struct Detach {
        CURLM* multi;
        CURL* handle;
        ~Detach() { curl_multi_remove_handle(multi, handle); }
    } detach{multi.get(), handle};
    // A stop wakes the wait below at once, from whichever thread asks for it.
    std::stop_callback wake(options.quit, [multi = multi.get()] { curl_multi_wakeup(multi); });

    const TransferLimits& limits = options.limits;
    const bool limited = !options.timeout;
    const auto start = Clock::now();
    auto period_start = start;
    std::uint64_t period_arrived = 0;
    for (;;) {
        int running = 0;
        if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
            transfer.cut = curl_multi_strerror(code);
            return CURLE_FAILED_INIT;
        }
        if (running == 0) break;
        const auto now = Clock::now();
        if (options.quit.stop_requested()) {
            transfer.cut = "the application is quitting";
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (limited && !transfer.head_delivered && now - start >= limits.head) {
            transfer.stalled = true;
            transfer.cut = fmt::format("no complete head within {} ms", limits.head.count());
            return CURLE_OPERATION_TIMEDOUT;
        }
        if (limited && now - period_start >= limits.stall) {
            if (transfer.arrived - period_arrived < limits.stall_bytes) {
                transfer.stalled = true;
                transfer.cut = fmt::format("fewer than {} bytes received in {} ms", limits.stall_bytes,
                                           limits.stall.count());
                return CURLE_OPERATION_TIMEDOUT;
            }
            period_start = now;
            period_arrived = transfer.arrived;
        }
        if (transfer.quiet_due && now - transfer.last_chunk >= on_quiet.after) {
            transfer.quiet_due = false;
            if (on_quiet.run) on_quiet.run();
        }

        // Wait for the sockets or curl's own timers, but no longer than until our next deadline.
        auto wake_at = now + std::chrono::seconds(1);
        if (limited) {
            wake_at = std::min(wake_at, period_start + limits.stall);
            if (!transfer.head_delivered) wake_at = std::min(wake_at, start + limits.head);
        }
        if (transfer.quiet_due) wake_at = std::min(wake_at, transfer.last_chunk + on_quiet.after);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<decltype(wait)>(wait, 0)), nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    return result;
}

bool is_usable_proxy_scheme(std::string_view scheme) {
    constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    for (auto known : kSchemes)
        if (scheme == known) return true;
    return false;
}

std::string header_line(const HeaderList::Entry& entry) {
    // curl drops a header given as "Name:" with nothing after it; "Name;" sends it with an empty value.
    if (entry.second.empty()) return entry.first + ";";
    return entry.first + ": " + entry.second;
}

// The address a Location value names, relative to the address that answered with it.
[[nodiscard]] std::expected<base::Url, std::string> resolve_location(const base::Url& base,
                                                                     const std::string& location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (curl_url_set(url.get(), CURLUPART_URL, base.as_str().c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::unexpected(fmt::format("invalid redirect location: {}", location));
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return std::unexpected(fmt::format("invalid redirect location: {}", location));
    std::string resolved(text);
    curl_free(text);
    return base::Url::parse(resolved);
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    for (const char c : *value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return length;
}

std::string HttpError::text() const {
    std::string out;
    switch (kind) {
        case HttpErrorKind::Builder: out = "builder error"; break;
        case HttpErrorKind::Request: out = "error sending request"; break;
        case HttpErrorKind::Body: out = "error reading response body"; break;
        case HttpErrorKind::Decode: out = "error decoding response body"; break;
    }
    if (!url.empty()) out += " for url (" + url + ")";
    return out;
}

std::string HttpError::log_line() const { return cause.empty() ? text() : text() + ": " + cause; }

std::string reported_text(const HttpError& error) {
    platform::print_stderr("updater: " + error.log_line());
    return error.text();
}

std::expected<HttpClient, HttpError> HttpClient::build(HttpClientOptions options) {
    if (options.proxy && !is_usable_proxy_scheme(options.proxy->scheme()))
        return std::unexpected(HttpError{HttpErrorKind::Builder, options.proxy->as_str(), "unsupported proxy scheme"});
    global_init();
    return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::get(const base::Url& url, const HeaderList& headers) const {
    HttpResponse response;
    auto head = get_streamed(
        url, headers, [](const HttpResponseHead&) { return true; },
        [&](std::span<const std::uint8_t> chunk) {
            response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
            return true;
        });
    response.head = TARNWICK_TRY(std::move(head));
    return response;
}

std::expected<HttpResponseHead, HttpError> HttpClient::get_streamed(
    const base::Url& url, const HeaderList& headers, const std::function<bool(const HttpResponseHead&)>& on_head,
    const std::function<bool(std::span<const std::uint8_t>)>& on_chunk, const QuietHook& on_quiet) const {
    const bool started_secure = url.scheme() == "https";
    base::Url current = url;
    HeaderList sent = headers;
    for (int redirects = 0;; ++redirects) {
        const std::string url_text = current.as_str();
        const auto request_error = [&](std::string cause) {
            return std::unexpected(HttpError{HttpErrorKind::Request, url_text, std::move(cause)});
        };
        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        if (!easy) return std::unexpected(HttpError{HttpErrorKind::Builder, url_text, "out of memory"});
        CURL* handle = easy.get();

        std::unique_ptr<curl_slist, ListDeleter> list;
        for (const auto& entry : sent.entries()) {
            curl_slist* grown = curl_slist_append(list.get(), header_line(entry).c_str());
            if (!grown) return std::unexpected(HttpError{HttpErrorKind::Builder, url_text, "out of memory"});
            (void)list.release();
            list.reset(grown);
        }

        Transfer transfer;
        transfer.on_head = &on_head;
        transfer.on_chunk = &on_chunk;
        std::array<char, CURL_ERROR_SIZE> error_text{};

        curl_easy_setopt(handle, CURLOPT_URL, url_text.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
        // Only web addresses: a package address from a release manifest must never reach file:// or other schemes.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, one request each, so that every hop is judged by the same rules.
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        // The body's length is judged by our own rule: the library would refuse a value such as "abc"
        // that only makes the reported length unknown.
        curl_easy_setopt(handle, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        // Worker threads must not get SIGALRM from name resolution time-outs.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, options_.accept_invalid_certs ? 0L : 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, options_.accept_invalid_hostnames ? 0L : 2L);
        if (options_.ca_bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_bundle->c_str());
        if (options_.timeout) {
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, clamp_ms(*options_.timeout));
        } else {
            // Without a total time-out a silent or trickling server must still end the request: a
            // limit on the connection (TLS included) here, the head and low-speed limits in perform.
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(options_.limits.connect));
        }
        // A proxy tunnel's own answer (also of a proxy from the environment) must not pass for the server's head.
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (options_.proxy) {
            curl_easy_setopt(handle, CURLOPT_PROXY, options_.proxy->as_str().c_str());
            // An empty exception list sends every host through the given proxy, whatever NO_PROXY says.
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
        }

        if (options_.quit.stop_requested()) return request_error("the application is quitting");
        const CURLcode result = perform(handle, transfer, options_, on_quiet);
        if (transfer.stopped || transfer.complete) return transfer.head;
        if (transfer.redirect) {
            if (redirects == kMaxRedirects) return request_error(fmt::format("more than {} redirects", kMaxRedirects));
            auto next = resolve_location(current, *transfer.location);
            if (!next) return request_error(next.error());
            if (next->scheme() != "http" && next->scheme() != "https")
                return request_error(fmt::format("redirect to an unsupported scheme: {}", next->as_str()));
            if (started_secure && next->scheme() != "https")
                return request_error(fmt::format("redirect from https to {} refused", next->as_str()));
            // Credentials the page gave for one server are not handed to another one it redirects to.
            if (!same_origin(current, *next)) sent = without_credentials(sent);
            current = std::move(*next);
            continue;
        }

        std::optional<std::string> cause = transfer.framing_fault;
        if (!cause) cause = transfer.cut;
        if (!cause && result != CURLE_OK)
            cause = error_text[0] != '\0' ? std::string(error_text.data()) : std::string(curl_easy_strerror(result));
        const auto expected = transfer.expected_length();
        if (!cause && transfer.head_delivered && expected && transfer.received < *expected)
            cause = fmt::format("the body ended after {} of its announced {} bytes", transfer.received, *expected);
        if (cause) {
            auto kind = transfer.head_delivered ? HttpErrorKind::Body : HttpErrorKind::Request;
            return std::unexpected(HttpError{kind, url_text, std::move(*cause), transfer.stalled});
        }
        // A response without a blank line after its head (cut short) never reached end_of_head.
        if (!transfer.head_delivered) {
            if (!end_of_head(transfer, /*final=*/true)) {
                if (transfer.stopped || transfer.complete) return transfer.head;
                return request_error("the answer ended inside its head");
            }
        }
        return transfer.head;
    }
}

}  // namespace tarnwick::updater
