/*
 * Reads all of /proc/self/cmdline and splits it at NUL bytes; an unreadable file gives an empty
 * list.
 */
#include "platform/command_line.hpp"

#include <fstream>
#include <iterator>

namespace tarnwick::platform {

std::vector<std::string> command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Every argument ends with a NUL byte.
    for (std::size_t start = 0; start < raw.size();) {
        const auto end = raw.find('\0', start);
        args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // "a\0b\0" gives "a" and "b": the final NUL adds no empty argument, and a last argument
        // without one is still kept.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace tarnwick::platform
