/*
 * Windows side of the temporary-folder functions: it finds the system's temporary folder, makes a
 * newly named folder in it and writes a new file there. Errors become the system's message
 * followed by the code.
 */
#include "platform/tempdir.hpp"

#include <vector>

#include <fmt/format.h>

#include "platform/temp_name.hpp"
#include "platform/win32.hpp"

namespace tarnwick::platform {
namespace {

// The system's I/O text: "The system cannot find the path specified. (os error 3)".
std::string io_error_text(DWORD error) { return fmt::format("{} (os error {})", win32::error_text(error), error); }

}  // namespace

std::expected<std::filesystem::path, std::string> temp_dir() {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    // When the path fits, GetTempPathW returns its length without the terminator; otherwise it
    // returns the size it needs. A 300-character path first returns 301, the buffer grows to 302,
    // and the next call returns 300.
    for (;;) {
        const DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0) return std::unexpected(io_error_text(::GetLastError()));
        if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
        buf.resize(n + 1);
    }
}

std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view prefix) {
    TempNames names;
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < TempNames::kTries; ++attempt) {
        const auto path = parent / win32::widen(names.next(prefix));
        // The folder inherits the user's own temporary folder's access rules, which admit its owner only.
        if (::CreateDirectoryW(path.c_str(), nullptr)) return path;
        error = ::GetLastError();
        // Only a taken name is retried, with a new draw, up to kTries times. Any other failure
        // ends the loop, and running out of tries reports ERROR_ALREADY_EXISTS.
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    return std::unexpected(io_error_text(error));
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) {
    // CREATE_NEW fails on any existing entry, links included.
    win32::UniqueHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(io_error_text(::GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        // Each call is capped at 0x10000000 bytes so the count fits a DWORD; a longer span takes
        // several calls.
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr))
            return std::unexpected(io_error_text(::GetLastError()));
        done += written;
    }
    // release hands the handle to CloseHandle so the owner does not close it again, and the
    // close's result is checked.
    if (!::CloseHandle(file.release())) return std::unexpected(io_error_text(::GetLastError()));
    return {};
}

}  // namespace tarnwick::platform
