#pragma once
// The compiled-in permission catalogue and the grants that pages receive.
#include "shell/acl.hpp"

namespace tarnwick::manifest {

// The catalogue: one manifest per plug-in plus the umbrella "core", in byte order of their keys.
shell::PermissionManifests permission_manifests();

// The allowed-command table reached from the granted sets of `manifests`, with the other tables empty
// and application commands not gated. Each grant compiles its own window patterns.
shell::AccessGrants access_grants(const shell::PermissionManifests& manifests);

// The identifier of the permission that allows (or denies) a command: "allow-emit-to" for "emit_to".
std::string permission_identifier(std::string_view prefix, std::string_view command);

}  // namespace tarnwick::manifest
