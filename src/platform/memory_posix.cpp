#include "platform/memory.hpp"

#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

void map_pages_for_writing(void* start, std::size_t length) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(page - 1);
    // Kernels before 5.14 refuse the advice (EINVAL); the pages then fault in as they are written.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}

}  // namespace tarnwick::platform
