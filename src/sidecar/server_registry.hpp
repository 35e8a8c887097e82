#pragma once
// The server registry behind its lock, as the program holds it.
#include "platform/poison_mutex.hpp"
#include "sidecar/sidecar_manager.hpp"

namespace tarnwick {

using ServerRegistry = platform::PoisonMutex<SidecarManager>;

}  // namespace tarnwick
