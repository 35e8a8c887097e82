#pragma once
// Download of an update's package with progress messages, followed by its signature check.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.hpp"
#include "updater/command_args.hpp"
#include "updater/pending_update.hpp"

namespace tarnwick::updater {

// One growing block of bytes. Large blocks grow in place where the allocator can remap them, so the
// bytes already held are neither copied nor touched again as the block grows.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    void append(std::span<const std::uint8_t> bytes);
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    operator std::span<const std::uint8_t>() const noexcept { return {data_, size_}; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A package as downloaded and verified; only a verified download makes one.
struct DownloadedPackage {
    ByteBuffer bytes;
};

// The download command's own options: "headers" replace the update's headers completely (every pair
// appended, repeats kept); "timeout" applies to this download only.
struct DownloadOptions {
    std::optional<HeaderPairs> headers;
    std::optional<std::chrono::milliseconds> timeout;
};

// Receives each DownloadProgress message, in order.
using ProgressSink = std::function<void(const shell::Json& message)>;

// The copy of the update that a download works on: the check's time-out is never carried over.
std::expected<PendingUpdate, std::string> update_for_download(const PendingUpdate& update, const DownloadOptions& options);

// Fetches the package into one growing buffer, sending Started/Progress/Finished, then verifies it
// against the settings' public key. The error is the text the page receives.
std::expected<DownloadedPackage, std::string> download_package(const PendingUpdate& update, const ProgressSink& progress);

// The "Content-Length" value as reported to the page: nothing when absent, when it holds a byte other
// than printable ASCII, space or tab, or when it is not a decimal number ("+" may lead).
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// "`Download request failed with status: 404 Not Found`" ("<unknown status code>" when the code has
// no registered reason phrase).
std::string download_status_error_text(long status);

}  // namespace tarnwick::updater
