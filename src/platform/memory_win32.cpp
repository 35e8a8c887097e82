#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnwick::platform {

// Large pages on Windows need a privilege the launcher does not hold; the hint is ignored.
void advise_large_pages(void*, std::size_t) noexcept {}

void return_large_blocks_when_freed() noexcept {}

void release_free_memory(std::size_t) noexcept { (void)::_heapmin(); }

}  // namespace tarnwick::platform
