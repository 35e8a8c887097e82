#include "platform/tempdir.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/posix_error.hpp"
#include "platform/temp_name.hpp"

namespace tarnwick::platform {
namespace {

// The system's I/O text: "No such file or directory (os error 2)".
std::string io_error_text(int error) { return fmt::format("{} (os error {})", posix::errno_text(error), error); }

}  // namespace

std::expected<std::filesystem::path, std::string> temp_dir() {
    const auto tmpdir = env_var_os("TMPDIR");
    if (tmpdir && !tmpdir->empty()) return std::filesystem::path(*tmpdir);
    return std::filesystem::path("/tmp");
}

std::expected<std::filesystem::path, std::string> make_private_dir(const std::filesystem::path& parent,
                                                                   std::string_view prefix) {
    TempNames names;
    int error = EEXIST;
    for (int attempt = 0; attempt < TempNames::kTries; ++attempt) {
        const auto path = parent / names.next(prefix);
        // mkdir fails with EEXIST on any existing entry, links included, so the folder is always new.
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        error = errno;
        if (error != EEXIST) break;
    }
    return std::unexpected(io_error_text(error));
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes) {
    posix::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(io_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // The close is checked: a write the file system defers can still fail here.
    if (!fd.close()) return std::unexpected(io_error_text(errno));
    return {};
}

}  // namespace tarnwick::platform
