#pragma once
// Hints to the system about large blocks of memory.
#include <cstddef>

namespace tarnwick::platform {

// Asks the system to back the whole pages inside [data, data + size) with large pages, so that
// filling a block of hundreds of MiB takes hundreds of page faults rather than tens of thousands.
// Only a hint: the contents are unchanged, and a system without such pages ignores it.
void advise_large_pages(void* data, std::size_t size) noexcept;

}  // namespace tarnwick::platform
