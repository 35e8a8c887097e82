#pragma once
// Extraction of a ZIP package held in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tarnwick::updater {

// What one archive may put on disk.
inline constexpr std::uint64_t kMaxExtractedBytes = std::uint64_t{4} * 1024 * 1024 * 1024;
inline constexpr std::uint64_t kMaxArchiveEntries = 16 * 1024;

struct ExtractLimits {
    std::uint64_t max_bytes = kMaxExtractedBytes;  // file contents, declared and written, all entries together
    std::uint64_t max_entries = kMaxArchiveEntries;
};

// Extracts every entry of the ZIP archive into `folder`, which must exist. An entry that would land
// outside the folder is refused and ends the extraction: a name (or hard-link target) that is absolute,
// holds ':' (a drive letter) or has a ".." component, by the rules of every system; a path that runs
// through a symbolic link; or a link that resolves outside the folder on disk (through other links
// too). An archive whose entry count or declared sizes pass a limit is refused before anything is
// written, and one whose contents outgrow their declared sizes or the limit while they are written is
// stopped there. Errors are the archive reader's texts and ours; what was written stays for the
// caller to remove.
[[nodiscard]] std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                                           const std::filesystem::path& folder,
                                                           const ExtractLimits& limits = {});

}  // namespace tarnwick::updater
