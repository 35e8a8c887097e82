#include "platform/memory.hpp"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>

#include <cstdint>

namespace tarnwick::platform {

void advise_large_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    // Transparent huge pages set to "madvise" (the Debian default) serve only blocks that ask.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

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
