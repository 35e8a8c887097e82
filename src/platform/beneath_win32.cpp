/*
 * Windows resolve_beneath and is_link. The folder and the target are both opened with links
 * followed, and their final normalized paths are read from the handles. The target counts as
 * inside only when its path begins with the folder's path at a separator, and its kind then comes
 * from the open handle.
 */
#include "platform/beneath.hpp"

#include <windows.h>

#include <string>

namespace tarnwick::platform {
namespace {

constexpr std::string_view kEscapes = "the path leaves its folder";

// Owns one handle and closes it when destroyed; copying is deleted so no handle is closed twice,
// and only INVALID_HANDLE_VALUE, which a failed CreateFileW returns, counts as empty.
class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Opens what the path finally names, every reparse point (link, junction) on the way followed.
Handle open_followed(const std::filesystem::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too; no access is asked for, only metadata.
    return Handle(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring final_path(const Handle& file) {
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(file.get(), out.data(), static_cast<DWORD>(out.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        // On success n is the length without the terminator; if the buffer is too small n is the
        // size needed including it, so the buffer grows to n+1 and the call retries. Zero gives an
        // empty string, which callers treat as failure.
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n + 1);
    }
}

bool starts_with_folder(const std::wstring& path, const std::wstring& folder) {
    // The character after the folder's length must be a backslash unless the folder already ends
    // in one, so "...\data\x" is inside "...\data" but "...\database" is not. The comparison
    // ignores case, and the folder itself is never inside.
    if (path.size() <= folder.size() || (path[folder.size()] != L'\\' && folder.back() != L'\\')) return false;
    return ::CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                                  static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

std::string os_error(DWORD code) { return "os error " + std::to_string(code); }

}  // namespace

std::expected<BeneathKind, std::string> resolve_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
    // Windows has no resolution confined to a folder: the path is opened with its links followed and
    // judged by the final path the system reports for it.
    const Handle folder = open_followed(root);
    if (!folder) return std::unexpected(os_error(::GetLastError()));
    const std::wstring folder_path = final_path(folder);
    if (folder_path.empty()) return std::unexpected(os_error(::GetLastError()));

    const Handle target = open_followed(root / relative);
    if (!target) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return BeneathKind::Missing;
        if (error == ERROR_CANT_RESOLVE_FILENAME) return std::unexpected(std::string(kEscapes));  // a loop
        return std::unexpected(os_error(error));
    }
    const std::wstring target_path = final_path(target);
    if (target_path.empty()) return std::unexpected(os_error(::GetLastError()));
    if (!starts_with_folder(target_path, folder_path)) return std::unexpected(std::string(kEscapes));

    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(target.get(), &info)) return std::unexpected(os_error(::GetLastError()));
    // A directory is known by its attribute; otherwise only a disk file is Regular, and devices or
    // pipes are Other.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return BeneathKind::Directory;
    return ::GetFileType(target.get()) == FILE_TYPE_DISK ? BeneathKind::Regular : BeneathKind::Other;
}

bool is_link(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace tarnwick::platform
