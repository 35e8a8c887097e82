#include "platform/stdio.hpp"

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/fatal_os.hpp"

namespace tarnwick::platform {

void print_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    os::write_stderr(text);
}

void open_missing_std_streams() noexcept {
    // A windowed program started without standard streams has no C run-time descriptors 0 to 2, and
    // the run-time hands their numbers to the next files opened: whatever a library then writes to
    // standard error would land in such a file. Each missing one gets the null device.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::_get_osfhandle(fd) >= 0) continue;
        const int opened = ::_open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::_dup2(opened, fd);
            ::_close(opened);
        }
    }
}

}  // namespace tarnwick::platform
