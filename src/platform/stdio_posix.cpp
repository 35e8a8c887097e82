/*
 * Writes standard-error lines whole and gives closed standard descriptors the null device; the
 * latter must run before anything else opens a descriptor, or that descriptor could take number 0,
 * 1 or 2.
 */
#include "platform/stdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnwick::platform {

void print_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // An interrupted write is retried and a short one resumes at the first unwritten byte; any
        // other failure drops the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void open_missing_std_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        // Only EBADF marks the number as closed; an open descriptor or another error leaves it
        // alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is this one, since the lower ones are open by now.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace tarnwick::platform
