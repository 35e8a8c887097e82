#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/try.hpp"

namespace tarnwick::base {
namespace {

std::expected<std::unique_ptr<int>, std::string> boxed(int value) {
    if (value < 0) return std::unexpected("negative: " + std::to_string(value));
    return std::make_unique<int>(value);
}

std::expected<void, std::string> check(int value) {
    if (value > 100) return std::unexpected(std::string("too large"));
    return {};
}

// Sums two boxed values after checking each; the first error ends the function.
std::expected<int, std::string> sum(int a, int b) {
    std::unique_ptr<int> first, second;
    TARNWICK_TRY(check(a));
    TARNWICK_TRY(first, boxed(a));
    TARNWICK_TRY(check(b));
    TARNWICK_TRY(second, boxed(b));
    return *first + *second;
}

TEST(Try, the_first_error_is_returned_and_values_are_moved_into_their_targets) {
    struct Case {
        int a, b;
        std::expected<int, std::string> result;
    } cases[] = {
        {1, 2, 3},
        {-1, 2, std::unexpected("negative: -1")},
        {1, -2, std::unexpected("negative: -2")},
        {101, -2, std::unexpected("too large")},
        {1, 200, std::unexpected("too large")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        EXPECT_EQ(sum(c.a, c.b), c.result);
    }
}

}  // namespace
}  // namespace tarnwick::base
