#include "platform/guardian.hpp"

namespace tarnwick::platform {

// The job object that holds every child (see spawn) ends them when this process ends.
void start_guardian() noexcept {}
void guardian_watch(std::uint32_t) noexcept {}

}  // namespace tarnwick::platform
