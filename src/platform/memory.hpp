#pragma once
// Handing freed memory back to the system.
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

}  // namespace tarnwick::platform
