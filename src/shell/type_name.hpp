#pragma once
// Readable type names for diagnostics.
#include <string>
#include <typeinfo>

namespace tarnwick::shell {

// The readable name of a type, e.g. "tarnwick::AppState".
std::string demangled_type_name(const std::type_info& type);

}  // namespace tarnwick::shell
