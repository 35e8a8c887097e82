#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnwick::platform {

void return_large_blocks_when_freed() noexcept {}

void release_free_memory(std::size_t) noexcept { (void)::_heapmin(); }

}  // namespace tarnwick::platform
