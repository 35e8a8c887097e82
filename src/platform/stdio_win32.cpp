#include "platform/stdio.hpp"

#include <string>

#include "platform/fatal_os.hpp"

namespace tarnwick::platform {

void print_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    os::write_stderr(text);
}

}  // namespace tarnwick::platform
