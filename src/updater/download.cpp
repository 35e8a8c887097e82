#include "updater/download.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/memory.hpp"
#include "updater/credentials.hpp"
#include "updater/http_client.hpp"
#include "updater/minisign.hpp"

namespace tarnwick::updater {
namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

bool is_success(long status) { return status >= 200 && status <= 299; }

using Clock = std::chrono::steady_clock;
// Bytes are reported once this much is unreported, or when the oldest unreported byte is this old
// as a later piece arrives, or when the connection has been quiet for as long. So every byte is
// reported within twice the age, 80 ms, even when no more arrive.
constexpr std::size_t kProgressBytes = 512 * 1024;
constexpr auto kProgressAge = std::chrono::milliseconds(40);
// How far ahead of the bytes held a package block's pages are provided: one call per step in place
// of 2048 page faults, while memory in use stays within this of the bytes held.
constexpr std::size_t kMapAheadBytes = 8 * 1024 * 1024;

}  // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // realloc rather than allocate-and-copy: large blocks are remapped by the allocator.
    void* grown = nullptr;
    while ((grown = std::realloc(data_, capacity)) == nullptr) {
        // Out of memory is handled as for operator new: the installed handler, else bad_alloc.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    // A moved block keeps only the bytes held for certain.
    mapped_ = size_;
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > capacity_ - size_) {
        std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
        while (capacity - size_ < bytes.size()) capacity *= 2;
        reserve(capacity);
    }
    if (bytes.size() > mapped_ - size_) {
        const std::size_t mapped = std::min(capacity_, size_ + bytes.size() + kMapAheadBytes);
        platform::map_pages_for_writing(data_ + mapped_, mapped - mapped_);
        mapped_ = mapped;
    }
    std::copy(bytes.begin(), bytes.end(), data_ + size_);
    size_ += bytes.size();
}

std::string download_status_error_text(long status) {
    return fmt::format("`Download request failed with status: {} {}`", status, reason_phrase(status));
}

std::expected<PendingUpdate, std::string> update_for_download(const PendingUpdate& update,
                                                              const DownloadOptions& options) {
    PendingUpdate copy = update;
    if (options.headers) {
        HeaderList headers;
        for (const auto& [name, value] : *options.headers)
            TARNWICK_TRY(headers.append(name, value));
        copy.headers = std::move(headers);
    } else if (!same_origin(update.endpoint, update.download_url)) {
        // The page gave these for the endpoint; the release manifest, not the page, chose the package's address.
        copy.headers = without_credentials(update.headers);
    }
    copy.timeout = options.timeout;
    return copy;
}

std::string insecure_package_text(const base::Url& package) {
    return fmt::format("the update package address must be https, as the update endpoint is: {}", package.as_str());
}

std::string package_too_large_text(std::uint64_t max_bytes) {
    if (max_bytes == kMaxPackageBytes)
        return fmt::format("the update package is larger than the limit of {} bytes (2 GiB)", max_bytes);
    return fmt::format("the update package is larger than the limit of {} bytes", max_bytes);
}

std::expected<DownloadedPackage, std::string> download_package(const PendingUpdate& update,
                                                               const ProgressSink& progress, std::uint64_t max_bytes) {
    // A package named by a release manifest that came over TLS must come over TLS too, or anyone on the way
    // could replace it (the signature aside) and read what the request carries.
    if (update.endpoint.scheme() == "https" && update.download_url.scheme() != "https")
        return std::unexpected(insecure_package_text(update.download_url));
    HeaderList headers = update.headers;
    if (!headers.contains("Accept")) (void)headers.append("Accept", "application/octet-stream");

    auto client = HttpClient::build(update.client_options());
    if (!client) return std::unexpected(reported_text(client.error()));

    std::optional<std::uint64_t> content_length;
    DownloadedPackage package;
    // A pre-hashed signature is checked against the digest taken here, chunk by chunk, so that
    // verification does not read the whole package a second time. Declared after the package: the
    // helper thread that hashes may read the package's bytes until the digest ends.
    ArrivingDigest digest(update.signature);
    bool started = false;
    bool too_large = false;
    // The client hands the body over in small pieces; they are reported (and hashed) together, one
    // Progress message for the bytes received since the last one.
    std::size_t reported = 0;
    Clock::time_point first_unreported{};
    const auto report = [&] {
        if (package.bytes.size() == reported) return;
        const std::span<const std::uint8_t> fresh(package.bytes.data() + reported, package.bytes.size() - reported);
        reported = package.bytes.size();
        digest.update(fresh);
        progress({{"event", "Progress"}, {"data", {{"chunkLength", fresh.size()}}}});
    };
    const auto on_head = [&](const HttpResponseHead& head) {
        if (!is_success(head.status)) return false;
        content_length = head.content_length;
        if (content_length > max_bytes) {
            too_large = true;
            return false;
        }
        // One block of the announced size: no copies and no spare capacity as the body arrives.
        if (content_length) package.bytes.reserve(static_cast<std::size_t>(*content_length));
        return true;
    };
    const auto on_chunk = [&](std::span<const std::uint8_t> chunk) {
        if (chunk.size() > max_bytes - package.bytes.size()) {
            too_large = true;
            return false;
        }
        if (!started) {
            started = true;
            progress({{"event", "Started"},
                      {"data", {{"contentLength", content_length ? base::Json(*content_length) : base::Json()}}}});
        }
        // A block that must grow may move, so the hashing helper must not be reading it then (sized
        // from the announced length, it never grows).
        if (chunk.size() > package.bytes.capacity() - package.bytes.size()) digest.settle();
        const auto now = Clock::now();
        if (package.bytes.size() == reported) first_unreported = now;
        package.bytes.append(chunk);
        if (package.bytes.size() - reported >= kProgressBytes || now - first_unreported >= kProgressAge) report();
        return true;
    };
    const auto head =
        client->get_streamed(update.download_url, headers, on_head, on_chunk, QuietHook{kProgressAge, report});
    // What has arrived is reported before any failure, as it would be without one.
    report();
    if (!head) return std::unexpected(reported_text(head.error()));
    if (too_large) return std::unexpected(package_too_large_text(max_bytes));
    if (!is_success(head->status)) return std::unexpected(download_status_error_text(head->status));
    progress({{"event", "Finished"}});

    TARNWICK_TRY(verify_package_signature(package.bytes, update.settings.pubkey, update.signature, digest.finish()));
    return package;
}

}  // namespace tarnwick::updater
