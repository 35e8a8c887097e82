#include "platform/stdio.hpp"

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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace tarnwick::platform
