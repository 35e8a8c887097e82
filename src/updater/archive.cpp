#include "updater/archive.hpp"

#include <memory>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "platform/beneath.hpp"

namespace tarnwick::updater {
namespace {

struct ReaderFree {
    void operator()(archive* a) const noexcept { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const noexcept { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

std::unexpected<std::string> archive_failure(archive* a) {
    const char* text = archive_error_string(a);
    return std::unexpected(std::string(text != nullptr ? text : "unknown archive error"));
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The checks that libarchive's own "no absolute paths" and "no .." options make, done on the name
// as stored: the name handed to libarchive carries the absolute work folder in front.
[[nodiscard]] std::expected<void, std::string> check_entry_name(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("Invalid empty pathname"));
    if (name.front() == '/') return std::unexpected(fmt::format("Path is absolute: {}", name));
    for (const auto part : components(name))
        if (part == "..") return std::unexpected(fmt::format("Path contains '..': {}", name));
    return {};
}

std::string too_many_entries_text(std::uint64_t max_entries) {
    return fmt::format("the archive holds more than {} entries", max_entries);
}

std::string too_large_text(std::uint64_t max_bytes) {
    return fmt::format("the archive's contents are larger than the limit of {} bytes", max_bytes);
}

// Every symbolic link the archive made must lead to a place inside the folder, judged on disk after
// all entries are written: a link's text alone cannot tell, since it may run through other links.
[[nodiscard]] std::expected<void, std::string> check_links(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec) || ec) continue;
        const auto relative = it->path().lexically_relative(root);
        if (auto resolved = platform::resolve_beneath(root, relative); !resolved) {
            const auto target = std::filesystem::read_symlink(it->path(), ec);
            return std::unexpected(
                fmt::format("Link target leaves the extraction folder: {} -> {}", relative.string(), target.string()));
        }
    }
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Copies one entry's contents, counting them against what the archive may still write.
[[nodiscard]] std::expected<void, std::string> copy_data(archive* in, archive* out, std::uint64_t& budget,
                                                         std::uint64_t max_bytes) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return archive_failure(in);
        if (size > budget) return std::unexpected(too_large_text(max_bytes));
        budget -= size;
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return archive_failure(out);
    }
}

}  // namespace

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder,
                                             const ExtractLimits& limits) {
    std::error_code ec;
    // A canonical root holds no link of its own, so the symlink check below only ever sees the
    // archive's own components.
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec) return std::unexpected(ec.message());

    Reader in(archive_read_new());
    Writer out(archive_write_disk_new());
    if (!in || !out) return std::unexpected(std::string("out of memory"));
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(
        out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_failure(in.get());

    std::uint64_t budget = limits.max_bytes;
    for (std::uint64_t entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return archive_failure(in.get());
        if (entries == limits.max_entries) return std::unexpected(too_many_entries_text(limits.max_entries));

        const char* raw_name = archive_entry_pathname(entry);
        const std::string name = raw_name != nullptr ? raw_name : "";
        if (auto ok = check_entry_name(name); !ok) return ok;
        archive_entry_set_pathname(entry, (root / name).string().c_str());

        if (const char* link = archive_entry_hardlink(entry)) {
            if (auto ok = check_entry_name(link); !ok) return ok;
            archive_entry_set_hardlink(entry, (root / link).string().c_str());
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return archive_failure(out.get());
        if (auto ok = copy_data(in.get(), out.get(), budget, limits.max_bytes); !ok) return ok;
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
    return check_links(root);
}

}  // namespace tarnwick::updater
