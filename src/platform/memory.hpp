#pragma once
// Handing freed memory back to the system, and having it provide memory ahead of its first use.
#include <cstddef>

namespace tarnwick::platform {

// Has the allocator give every block of 1 MiB or more back to the system as soon as it is freed. Called
// once at start. glibc otherwise raises that bound to the size of each large block freed (up to 32 MiB),
// and a thread's heap keeps blocks under it for good: eight update checks at once held 100 MB after
// their manifests were dropped. Windows gives such blocks back by itself; nothing to do there.
void return_large_blocks_when_freed() noexcept;

// Gives memory that the program has freed but the allocator still holds back to the system, when more
// than `held_at_least` bytes are held that way: after a large input, the allocator would otherwise keep
// its peak for the rest of the run. glibc: the free pages of every thread's heap; Windows: the C
// runtime's heap is compacted whatever it holds; elsewhere nothing happens.
void release_free_memory(std::size_t held_at_least) noexcept;
// What the program lets the allocator hold after reading an input from outside: more is given back.
inline constexpr std::size_t kHeldFreeMemory = std::size_t{16} * 1024 * 1024;

// Has the system provide the pages of [start, start + length) for writing now, in one call, rather
// than one fault at a time as each is first written. The bytes stay as they are. Pages that lie only
// partly inside the range are left to their faults. Linux: every fault on fresh memory is costly in a
// virtual machine (the host is involved), and a block of hundreds of MiB filled front to back takes
// about half the time this way. Elsewhere, and on kernels without the call, nothing happens.
void map_pages_for_writing(void* start, std::size_t length) noexcept;

}  // namespace tarnwick::platform
