/*
 * Names for Windows builds: the interpreter at server\python.exe beside the executable, and the
 * server program with an .exe extension.
 */
#include "sidecar/sidecar_names.hpp"

#include <array>

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 2> kInterpreter = {"server", "python.exe"};

}  // namespace

const SidecarNames& sidecar_names() {
    static constexpr SidecarNames names{kInterpreter, "tarnwick-server.exe",
                                        "No server\\python.exe beside the executable. {}"};
    return names;
}

}  // namespace tarnwick
