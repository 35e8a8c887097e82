#pragma once
// File-system queries: the running executable, the working directory, what a path names.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The full path of the running executable, or the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_exe();

// The working directory, or the system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_dir();

// True only when the path can be queried and names a regular file (links followed; a folder is not one).
bool path_is_file(const std::filesystem::path& path);

// True when the path can be queried (links followed): a file, a folder or anything else that exists.
bool path_exists(const std::filesystem::path& path);

// The path that UTF-8 text names; every path made from text is made here. Windows: the text is
// converted to UTF-16 (a lone surrogate in the generalised three-byte form comes back as itself);
// POSIX: the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, losslessly (Windows: a lone surrogate in the generalised three-byte form,
// which path_from_utf8 takes back). For handing the path on as text, not for showing it.
std::string path_to_utf8(const std::filesystem::path& path);

// The path as UTF-8 text, with every part that is not valid Unicode replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

}  // namespace tarnwick::platform
