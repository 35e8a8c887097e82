/*
 * Of the Windows memory hooks only release_free_memory acts, and it compacts the C runtime heap
 * whatever the threshold.
 */
#include "platform/memory.hpp"

#include <malloc.h>

namespace tarnwick::platform {

void return_large_blocks_when_freed() noexcept {}

void release_free_memory(std::size_t) noexcept { (void)::_heapmin(); }

void map_pages_for_writing(void*, std::size_t) noexcept {}

}  // namespace tarnwick::platform
