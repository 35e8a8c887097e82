#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarnwick::platform {

void return_large_blocks_when_freed() noexcept {
#if defined(__GLIBC__)
    // Setting the bound also stops glibc from moving it.
    (void)::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void release_free_memory(std::size_t held_at_least) noexcept {
#if defined(__GLIBC__)
    // Small blocks freed in the middle of a heap stay with the allocator; only trimming returns
    // their pages. Counting what is held first keeps the common case to a walk of the free lists.
    if (::mallinfo2().fordblks >= held_at_least) (void)::malloc_trim(0);
#else
    (void)held_at_least;
#endif
}

}  // namespace tarnwick::platform
