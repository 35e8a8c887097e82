#pragma once
// The application state the program registers with the shell: one lock around the server registry.
#include "sidecar/server_registry.hpp"

namespace tarnwick {

struct AppState {
    explicit AppState(SidecarManager manager) : manager(std::move(manager)) {}
    AppState(AppState&& other) noexcept : manager(std::move(other.manager.get_unguarded())) {}
    // Destroying the state stops every recorded server without taking the lock.
    ServerRegistry manager;
};

}  // namespace tarnwick
