#pragma once
// Extraction of a ZIP package held in memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tarnwick::updater {

// Extracts every entry of the ZIP archive into `folder`, which must exist. An entry that would land
// outside the folder is refused and ends the extraction: an absolute path, a ".." component, a path
// that runs through a symbolic link, or a link whose target leaves the folder. Errors are the archive
// reader's texts.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder);

}  // namespace tarnwick::updater
