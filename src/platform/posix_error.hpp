#pragma once
// Internal to the POSIX implementation files: errno turned into values, never exposed upward.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system_error.hpp"

namespace tarnwick::platform::posix {

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return ::strerror_r(err, buf, sizeof buf);
}

SystemError system_error(int err);

}  // namespace tarnwick::platform::posix
