/*
 * On Windows the executable path and working directory come from wide-character system calls whose
 * buffer grows until the result fits. The checks for existence and for a file open a handle on the
 * link's target and read its attributes. Conversions between UTF-8 text and UTF-16 paths go
 * through the win32 helpers.
 */
#include "platform/fs.hpp"

#include <optional>
#include <vector>

#include "base/utf8.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

// File attributes with links followed: the target is opened, as the POSIX stat does.
std::optional<DWORD> attributes_of(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened as well. Read-attributes access with
    // every share mode keeps the open from being refused because another process has the file
    // open.
    win32::UniqueHandle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // Any failed open, such as a missing path or denied access, counts as not there.
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return info.dwFileAttributes;
}

}  // namespace

std::expected<std::filesystem::path, std::string> current_exe() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::unexpected(win32::error_text(::GetLastError()));
        // On truncation GetModuleFileNameW returns the buffer size, so n equal to the size means
        // retry with double the buffer, for example 260 units then 520.
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(buf.size() * 2);
    }
}

std::expected<std::filesystem::path, std::string> current_dir() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return std::unexpected(win32::error_text(::GetLastError()));
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        // When the buffer is too small, n is the size needed including the terminator, so one
        // resize normally suffices and the loop only repeats if the directory changes in between.
        buf.resize(n);
    }
}

bool path_is_file(const std::filesystem::path& path) {
    const auto attributes = attributes_of(path);
    // Anything that opens and is not a folder counts as a file.
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool path_exists(const std::filesystem::path& path) { return attributes_of(path).has_value(); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::string path_text_lossy(const std::filesystem::path& path) { return base::utf8_lossy(path_to_utf8(path)); }

}  // namespace tarnwick::platform
