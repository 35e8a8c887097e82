#pragma once
// The application state the program registers with the shell: one lock around the server registry.
#include "platform/poison_mutex.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {

struct AppState {
    explicit AppState(SidecarManager manager) : manager(std::move(manager)) {}
    AppState(AppState&& other) noexcept : manager(std::move(other.manager.get_unguarded())) {}
    // Destroying the state stops every recorded server without taking the lock.
    platform::PoisonMutex<SidecarManager> manager;
};

}  // namespace tarnwick
