#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/fatal.hpp"

namespace tarnwick::platform {
namespace {

// More than any machine can hand out, so the allocation really fails.
constexpr std::size_t kImpossible = std::size_t{1} << 62;

TEST(allocation_failure, names_the_requested_size_and_ends_the_process_without_unwinding) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator takes the place of the program's allocation operators";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            install_allocation_failure_handler();
            try {
                std::vector<char> huge;
                huge.reserve(kImpossible);
            } catch (...) {
                // Reaching this would mean the failure unwound instead of ending the process.
                std::_Exit(3);
            }
        },
        "^memory allocation of 4611686018427387904 bytes failed\n$");
}

}  // namespace
}  // namespace tarnwick::platform
