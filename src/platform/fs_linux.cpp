/*
 * On Linux the executable path comes from /proc/self/exe and the working directory from getcwd,
 * each retried with a doubled buffer until it fits. The checks for existence and for a regular
 * file use stat. Paths stay raw bytes, and the bytes are converted only for the lossy display
 * text.
 */
#include "platform/fs.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/utf8.hpp"
#include "platform/posix_error.hpp"

namespace tarnwick::platform {

using posix::errno_text;

std::expected<std::filesystem::path, std::string> current_exe() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::unexpected(errno_text(errno));
        // readlink neither terminates nor reports truncation, so a result that fills the buffer
        // may be cut short. The buffer then doubles and the read repeats, for example from 4096
        // bytes to 8192.
        if (static_cast<std::size_t>(n) < buf.size())
            return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)));
        buf.resize(buf.size() * 2);
    }
}

std::expected<std::filesystem::path, std::string> current_dir() {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // ERANGE means the buffer was too small, and any other failure is returned as the system's
        // text.
        if (errno != ERANGE) return std::unexpected(errno_text(errno));
        buf.resize(buf.size() * 2);
    }
    return std::filesystem::path(buf.data());
}

bool path_is_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// No conversion happens here, since the text's bytes become the path's bytes unchanged.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::string path_text_lossy(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

}  // namespace tarnwick::platform
