/*
 * Builds a SystemError from an errno value: the value itself, a portable kind and the system's
 * text.
 */
#include <cerrno>

#include "platform/posix_error.hpp"

namespace tarnwick::platform::posix {
namespace {

// Maps errno values onto the portable kind names. EACCES and EPERM both count as PermissionDenied,
// and any value not listed, zero included, becomes Other.
const char* kind_of(int err) {
    switch (err) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EAGAIN: return "WouldBlock";
        case ECONNREFUSED: return "ConnectionRefused";
        case ECONNRESET: return "ConnectionReset";
        case EADDRINUSE: return "AddrInUse";
        case EADDRNOTAVAIL: return "AddrNotAvailable";
        case ETIMEDOUT: return "TimedOut";
        case EINTR: return "Interrupted";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case ENOEXEC: return "ExecFormatError";
        default: return "Other";
    }
}

}  // namespace

SystemError system_error(int err) { return SystemError{err, kind_of(err), errno_text(err)}; }

}  // namespace tarnwick::platform::posix
