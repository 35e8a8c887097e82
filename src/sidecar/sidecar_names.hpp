#pragma once
// The names the server lookup searches for, as this system spells them.
#include <span>
#include <string_view>

namespace tarnwick {

struct SidecarNames {
    // The bundled interpreter below the executable's folder, one path part each.
    std::span<const std::string_view> interpreter;
    // The file name of the compiled server program.
    std::string_view server;
    // The lookup error text; "{}" takes the text listing where the program was looked for.
    std::string_view not_found;
};

// The names of the system this launcher was built for.
const SidecarNames& sidecar_names();

}  // namespace tarnwick
