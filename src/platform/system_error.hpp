#pragma once
// An operating-system failure as a value: the system's code, a portable kind and the system's text.
#include <string>

namespace tarnwick::platform {

struct SystemError {
    int code = 0;         // errno on POSIX, the last-error value on Windows
    std::string kind;     // portable name such as "NotFound" or "PermissionDenied"
    std::string message;  // the system's own text for the code

    // The diagnostic form naming kind, code and text: "WouldBlock (system code 11): Resource temporarily unavailable".
    std::string diagnostic() const;
};

}  // namespace tarnwick::platform
