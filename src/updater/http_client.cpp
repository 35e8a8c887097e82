#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <climits>
#include <memory>
#include <mutex>

namespace tarnwick::updater {
namespace {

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

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// What one transfer has seen so far; the curl callbacks fill it.
struct Transfer {
    const std::function<bool(const HttpResponseHead&)>* on_head = nullptr;
    const std::function<void(std::span<const std::uint8_t>)>* on_chunk = nullptr;
    HttpResponseHead head;
    bool has_location = false;
    bool head_complete = false;  // the head of a final response (not 1xx, not a followed redirect)
    bool head_delivered = false;
    bool stopped = false;        // on_head declined the body
};

bool deliver_head(Transfer& transfer) {
    transfer.head_delivered = true;
    if (!(*transfer.on_head)(transfer.head)) transfer.stopped = true;
    return !transfer.stopped;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 1xx answer or a redirect): forget the previous head.
        transfer.head = {};
        transfer.has_location = false;
        transfer.head_complete = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = trim(line.substr(space + 1, 3));
            long status = 0;
            for (char c : code)
                if (c >= '0' && c <= '9') status = status * 10 + (c - '0');
            transfer.head.status = status;
        }
        return line.size();
    }
    if (trim(line).empty()) {
        bool followed = transfer.head.status >= 300 && transfer.head.status < 400 && transfer.has_location;
        transfer.head_complete = transfer.head.status >= 200 && !followed;
        return line.size();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (header_name_equals(name, "location")) transfer.has_location = true;
    // A server's header that our own rules would refuse is kept out rather than failing the transfer.
    (void)transfer.head.headers.append(std::move(name), std::move(value));
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.head_delivered && !deliver_head(transfer)) return 0;  // stops the transfer
    std::size_t length = size * count;
    (*transfer.on_chunk)(std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    return length;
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

}  // namespace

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

std::expected<HttpClient, HttpError> HttpClient::build(HttpClientOptions options) {
    if (options.proxy && !is_usable_proxy_scheme(options.proxy->scheme()))
        return std::unexpected(HttpError{HttpErrorKind::Builder, options.proxy->as_str()});
    global_init();
    return HttpClient(std::move(options));
}

std::expected<HttpResponse, HttpError> HttpClient::get(const shell::Url& url, const HeaderList& headers) const {
    HttpResponse response;
    auto head = get_streamed(
        url, headers, [](const HttpResponseHead&) { return true; },
        [&](std::span<const std::uint8_t> chunk) { response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size()); });
    if (!head) return std::unexpected(head.error());
    response.head = std::move(*head);
    return response;
}

std::expected<HttpResponseHead, HttpError> HttpClient::get_streamed(
    const shell::Url& url, const HeaderList& headers, const std::function<bool(const HttpResponseHead&)>& on_head,
    const std::function<void(std::span<const std::uint8_t>)>& on_chunk) const {
    const std::string& url_text = url.as_str();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(HttpError{HttpErrorKind::Builder, url_text});
    CURL* handle = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> list;
    for (const auto& entry : headers.entries()) {
        curl_slist* grown = curl_slist_append(list.get(), header_line(entry).c_str());
        if (!grown) return std::unexpected(HttpError{HttpErrorKind::Builder, url_text});
        (void)list.release();
        list.reset(grown);
    }

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;

    curl_easy_setopt(handle, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Only web addresses: a package address from a manifest must never reach file:// or other schemes.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Worker threads must not get SIGALRM from name resolution time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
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
        // curl reads 0 as "no time-out"; the shortest real limit is 1 ms.
        auto ms = options_.timeout->count();
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, ms <= 0 ? 1L : (ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms)));
    }
    // A proxy tunnel's own answer (also of a proxy from the environment) must not pass for the server's head.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (options_.proxy) {
        curl_easy_setopt(handle, CURLOPT_PROXY, options_.proxy->as_str().c_str());
        // An empty exception list sends every host through the given proxy, whatever NO_PROXY says.
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
    }

    CURLcode result = curl_easy_perform(handle);
    if (transfer.stopped) return transfer.head;
    if (result != CURLE_OK) {
        auto kind = transfer.head_complete ? HttpErrorKind::Body : HttpErrorKind::Request;
        return std::unexpected(HttpError{kind, url_text});
    }
    // A response without body bytes never reached on_body.
    if (!transfer.head_delivered) deliver_head(transfer);
    return transfer.head;
}

}  // namespace tarnwick::updater
