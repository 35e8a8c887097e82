/*
 * Linux resolve_beneath and is_link. The root is opened as a path-only directory descriptor, and
 * the relative path is resolved below it by openat2. The type of the opened target is then read
 * with fstat, and kernel errors are mapped to Missing or to messages.
 */
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix_error.hpp"
#include "platform/unique_fd.hpp"

namespace tarnwick::platform {

using posix::errno_text;
using posix::UniqueFd;

namespace {

constexpr std::string_view kEscapes = "the path leaves its folder";

BeneathKind kind_of(int fd) {
    struct stat st {};
    // A failed fstat counts as Other, not as an error.
    if (::fstat(fd, &st) != 0) return BeneathKind::Other;
    if (S_ISREG(st.st_mode)) return BeneathKind::Regular;
    if (S_ISDIR(st.st_mode)) return BeneathKind::Directory;
    return BeneathKind::Other;
}

}  // namespace

std::expected<BeneathKind, std::string> resolve_beneath(const std::filesystem::path& root,
                                                        const std::filesystem::path& relative) {
    // O_PATH needs no read access to the folder; UniqueFd closes the descriptor on every return.
    UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno_text(errno));
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    // RESOLVE_BENEATH judges every step, links and ".." included, against the folder itself: a chain of
    // links that climbs out fails with EXDEV even when each link's text looks harmless.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // sizeof how tells the kernel the size of the structure it receives.
    const long fd = ::syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return BeneathKind::Missing;
        // ELOOP also comes from a magic link refused by RESOLVE_NO_MAGICLINKS or a too-long link
        // chain; both are reported as leaving the folder.
        if (err == EXDEV || err == ELOOP) return std::unexpected(std::string(kEscapes));
        if (err == ENOSYS) return std::unexpected("links cannot be resolved safely on this system");
        return std::unexpected(errno_text(err));
    }
    UniqueFd target(static_cast<int>(fd));
    return kind_of(target.get());
}

bool is_link(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace tarnwick::platform
