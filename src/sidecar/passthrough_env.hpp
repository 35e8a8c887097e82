#pragma once
// The environment a server inherits: only the variables named here.
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

// The environment variables a server may receive, in order.
inline constexpr const char* PASSTHROUGH_ENV[] = {
    "PATH",      "SystemRoot", "windir",   "SystemDrive",          "COMSPEC",     "PATHEXT",
    "TEMP",      "TMP",        "APPDATA",  "LOCALAPPDATA",         "ProgramData", "USERPROFILE",
    "HOMEDRIVE", "HOMEPATH",   "USERNAME", "NUMBER_OF_PROCESSORS",
};

// The pair for one name when that variable is set and valid Unicode, else nothing.
std::optional<std::pair<std::string, std::string>> read_passthrough_var(const std::string& name);

}  // namespace tarnwick
