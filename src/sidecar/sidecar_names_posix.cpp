/*
 * Names for POSIX builds: the interpreter at server/bin/python3 beside the executable, and the
 * server program with no extension.
 */
#include "sidecar/sidecar_names.hpp"

#include <array>

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, 3> kInterpreter = {"server", "bin", "python3"};

}  // namespace

const SidecarNames& sidecar_names() {
    static constexpr SidecarNames names{kInterpreter, "tarnwick-server",
                                        "No server/bin/python3 beside the executable. {}"};
    return names;
}

}  // namespace tarnwick
