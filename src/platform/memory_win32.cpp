#include "platform/memory.hpp"

namespace tarnwick::platform {

// Large pages on Windows need a privilege the launcher does not hold; the hint is ignored.
void advise_large_pages(void*, std::size_t) noexcept {}

}  // namespace tarnwick::platform
