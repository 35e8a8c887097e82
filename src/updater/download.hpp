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

#include "base/json.hpp"
#include "updater/command_args.hpp"
#include "updater/pending_update.hpp"

namespace tarnwick::updater {

// One growing block of bytes. Large blocks grow in place where the allocator can remap them, so the
// bytes already held are neither copied nor touched again as the block grows. The pages ahead of the
// bytes held are asked of the system a few MiB at a time, just before the bytes reach them.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    void append(std::span<const std::uint8_t> bytes);
    // Makes room for `capacity` bytes in all.
    void reserve(std::size_t capacity);
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    operator std::span<const std::uint8_t>() const noexcept { return {data_, size_}; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;  // the first bytes of the block, whose pages are already provided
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
using ProgressSink = std::function<void(const base::Json& message)>;

// The copy of the update that a download works on: the check's time-out is never carried over, and
// the check's credentials ("Authorization", "Cookie", "Proxy-Authorization") only to a package at the
// endpoint's own origin. Headers given to the download itself are sent as given.
[[nodiscard]] std::expected<PendingUpdate, std::string> update_for_download(const PendingUpdate& update,
                                                                            const DownloadOptions& options);

// The largest package a download accepts.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{2} * 1024 * 1024 * 1024;

// "the update package is larger than the limit of 2147483648 bytes (2 GiB)".
std::string package_too_large_text(std::uint64_t max_bytes = kMaxPackageBytes);

// "the update package address must be https, as the update endpoint is: http://..."
std::string insecure_package_text(const base::Url& package);

// Fetches the package into one buffer, sending Started/Progress/Finished, then verifies it against
// the settings' public key. A package whose announced length or received bytes pass `max_bytes` is
// refused at once, and so is a package address that is not https when the endpoint was, before any
// request. The error is the text the page receives.
[[nodiscard]] std::expected<DownloadedPackage, std::string> download_package(
    const PendingUpdate& update, const ProgressSink& progress, std::uint64_t max_bytes = kMaxPackageBytes);

// "`Download request failed with status: 404 Not Found`" ("<unknown status code>" when the code has
// no registered reason phrase).
std::string download_status_error_text(long status);

}  // namespace tarnwick::updater
