#include "updater/archive.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "base/try.hpp"
#include "platform/beneath.hpp"
#include "platform/fs.hpp"
#include "platform/locale.hpp"
#include "platform/thread.hpp"

namespace tarnwick::updater {
namespace {

namespace fs = std::filesystem;
using NativeName = fs::path::string_type;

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

// An entry's names in the system's own path form: wide where paths are wide (Windows, where a narrow
// name would pass through the ANSI code page and lose what it cannot hold), bytes elsewhere.
template <class Char>
struct EntryNames;
template <>
struct EntryNames<char> {
    static const char* pathname(archive_entry* e) { return archive_entry_pathname(e); }
    static const char* hardlink(archive_entry* e) { return archive_entry_hardlink(e); }
    static void set_pathname(archive_entry* e, const char* name) { archive_entry_copy_pathname(e, name); }
    static void set_hardlink(archive_entry* e, const char* name) { archive_entry_copy_hardlink(e, name); }
};
template <>
struct EntryNames<wchar_t> {
    static const wchar_t* pathname(archive_entry* e) { return archive_entry_pathname_w(e); }
    static const wchar_t* hardlink(archive_entry* e) { return archive_entry_hardlink_w(e); }
    static void set_pathname(archive_entry* e, const wchar_t* name) { archive_entry_copy_pathname_w(e, name); }
    static void set_hardlink(archive_entry* e, const wchar_t* name) { archive_entry_copy_hardlink_w(e, name); }
};
using Names = EntryNames<fs::path::value_type>;

std::string shown(const NativeName& name) { return platform::path_text_lossy(fs::path(name)); }

bool is_separator(fs::path::value_type c) { return c == '/' || c == '\\'; }

// An entry's name (or a hard link's target) must stay inside the folder it is extracted into, by the
// rules of every system, so that an archive is judged alike wherever it is opened: no leading '/' or
// '\' (absolute, UNC and "\\?\" names), no ':' at all (drive letters such as "C:/x" and "D:x", which
// replace the folder they are joined to on Windows, and alternate data streams), and no ".."
// component between either kind of separator.
[[nodiscard]] std::expected<void, std::string> check_entry_name(const NativeName& name) {
    if (name.empty()) return std::unexpected(std::string("Invalid empty pathname"));
    if (is_separator(name.front())) return std::unexpected(fmt::format("Path is absolute: {}", shown(name)));
    if (name.find(':') != NativeName::npos) return std::unexpected(fmt::format("Path contains ':': {}", shown(name)));
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return std::unexpected(fmt::format("Path contains '..': {}", shown(name)));
        start = end + 1;
    }
    return {};
}

[[nodiscard]] std::expected<NativeName, std::string> checked_name(const fs::path::value_type* name) {
    NativeName text = name != nullptr ? name : NativeName();
    TARNWICK_TRY(check_entry_name(text));
    return text;
}

std::string too_many_entries_text(std::uint64_t max_entries) {
    return fmt::format("the archive holds more than {} entries", max_entries);
}

std::string too_large_text(std::uint64_t max_bytes) {
    return fmt::format("the archive's contents are larger than the limit of {} bytes", max_bytes);
}

[[nodiscard]] std::expected<Reader, std::string> open_zip(std::span<const std::uint8_t> bytes) {
    Reader in(archive_read_new());
    if (!in) return std::unexpected(std::string("out of memory"));
    archive_read_support_format_zip(in.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_failure(in.get());
    return in;
}

// Reads every entry's header without writing anything: the names, the number of entries and the
// sizes the archive declares (from its central directory) must all pass before the first byte is
// written, so that a small archive that inflates to gigabytes is refused at no cost.
[[nodiscard]] std::expected<void, std::string> check_declared(std::span<const std::uint8_t> bytes,
                                                              const ExtractLimits& limits) {
    const platform::ThreadUtf8Locale utf8_names;
    Reader in = TARNWICK_TRY(open_zip(bytes));
    std::uint64_t declared = 0;
    for (std::uint64_t entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return archive_failure(in.get());
        if (entries == limits.max_entries) return std::unexpected(too_many_entries_text(limits.max_entries));
        TARNWICK_TRY(checked_name(Names::pathname(entry)));
        if (const auto* link = Names::hardlink(entry)) TARNWICK_TRY(checked_name(link));
        if (!archive_entry_size_is_set(entry)) continue;
        const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (size > limits.max_bytes - declared) return std::unexpected(too_large_text(limits.max_bytes));
        declared += size;
    }
}

// Every symbolic link the archive made must lead to a place inside the folder, judged on disk after
// all entries are written: a link's text alone cannot tell, since it may run through other links.
[[nodiscard]] std::expected<void, std::string> check_links(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!platform::is_link(it->path())) continue;
        // A link to a folder is judged as a link, never walked into.
        it.disable_recursion_pending();
        const auto relative = it->path().lexically_relative(root);
        if (auto resolved = platform::resolve_beneath(root, relative); !resolved) {
            const auto target = fs::read_symlink(it->path(), ec);
            return std::unexpected(fmt::format("Link target leaves the extraction folder: {} -> {}",
                                               platform::path_text_lossy(relative), platform::path_text_lossy(target)));
        }
    }
    if (ec) return std::unexpected(ec.message());
    return {};
}

// Copies one entry's contents, counting them against what the archive may still write and against
// the entry's own declared size, so that sizes that lie get no further than the truth would have.
[[nodiscard]] std::expected<void, std::string> copy_data(archive* in, archive* out, archive_entry* entry,
                                                         const NativeName& name, std::uint64_t& budget,
                                                         std::uint64_t max_bytes) {
    const bool declared = archive_entry_size_is_set(entry) != 0;
    std::uint64_t allowed =
        declared ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : budget;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return archive_failure(in);
        if (size > budget) return std::unexpected(too_large_text(max_bytes));
        if (size > allowed)
            return std::unexpected(fmt::format("the archive entry {} is larger than its declared size of {} bytes",
                                               shown(name), archive_entry_size(entry)));
        allowed -= size;
        budget -= size;
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return archive_failure(out);
    }
}

// Writes the entries with their names put after `base` (empty: relative to the working folder).
[[nodiscard]] std::expected<void, std::string> write_entries(std::span<const std::uint8_t> bytes, const fs::path& base,
                                                             const ExtractLimits& limits) {
    const platform::ThreadUtf8Locale utf8_names;
    Reader in = TARNWICK_TRY(open_zip(bytes));
    Writer out(archive_write_disk_new());
    if (!out) return std::unexpected(std::string("out of memory"));
    int options = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
    // The library's own refusal of absolute names, where the names it is given are the archive's own.
    if (base.empty()) options |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    archive_write_disk_set_options(out.get(), options);

    std::uint64_t budget = limits.max_bytes;
    for (std::uint64_t entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return archive_failure(in.get());
        if (entries == limits.max_entries) return std::unexpected(too_many_entries_text(limits.max_entries));

        // Checked again here: this pass reads the headers anew.
        NativeName name, link;
        name = TARNWICK_TRY(checked_name(Names::pathname(entry)));
        Names::set_pathname(entry, (base / name).c_str());
        if (const auto* target = Names::hardlink(entry)) {
            link = TARNWICK_TRY(checked_name(target));
            Names::set_hardlink(entry, (base / link).c_str());
        }
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return archive_failure(out.get());
        TARNWICK_TRY(copy_data(in.get(), out.get(), entry, name, budget, limits.max_bytes));
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return archive_failure(out.get());
    return {};
}

}  // namespace

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder,
                                             const ExtractLimits& limits) {
    std::error_code ec;
    // A canonical root holds no link of its own, so the link checks only ever see the archive's own
    // components.
    const auto root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(ec.message());
    TARNWICK_TRY(check_declared(bytes, limits));

    std::expected<void, std::string> written;
    TARNWICK_TRY(platform::run_in_folder("extract", root,
                                         [&](const fs::path& base) { written = write_entries(bytes, base, limits); }));
    TARNWICK_TRY(written);
    return check_links(root);
}

}  // namespace tarnwick::updater
