/*
 * Checks TARNWICK_TRY on std::expected results: on an error it returns that error from the
 * enclosing function at once, and otherwise it yields the value. The value is moved out of a
 * temporary and copied from a named object. The sum cases trace the order of the steps, and the
 * length cases confirm that a named argument is left whole.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/try.hpp"

namespace tarnwick::base {
namespace {

// Returns a move-only std::unique_ptr, so initialising a variable from TARNWICK_TRY(boxed(...))
// compiles only if the value is moved out of the temporary.
std::expected<std::unique_ptr<int>, std::string> boxed(int value) {
    if (value < 0) return std::unexpected("negative: " + std::to_string(value));
    return std::make_unique<int>(value);
}

// A std::expected<void> result exercises the statement form, where there is no value to take.
std::expected<void, std::string> check(int value) {
    if (value > 100) return std::unexpected(std::string("too large"));
    return {};
}

// Sums two boxed values after checking each; the first error ends the function.
std::expected<int, std::string> sum(int a, int b) {
    // check(a) runs before boxed(a): for a = 101, b = -2 the answer is "too large", and the
    // negative b is never reached.
    TARNWICK_TRY(check(a));
    std::unique_ptr<int> first = TARNWICK_TRY(boxed(a));
    // For a = 1, b = 200 this is the first step that fails, after first already holds 1.
    TARNWICK_TRY(check(b));
    return *first + *TARNWICK_TRY(boxed(b));
}

TEST(Try, the_first_error_is_returned_and_values_are_moved_out_of_temporaries) {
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

// Takes the value (or error) of a std::expected the caller still owns.
std::expected<std::size_t, std::string> length_of(const std::expected<std::string, std::string>& named) {
    const std::string text = TARNWICK_TRY(named);
    return text.size();
}

std::expected<std::size_t, std::string> length_of_local(std::expected<std::string, std::string> local) {
    std::expected<std::string, std::string>& named = local;
    const std::size_t size = TARNWICK_TRY(length_of(named));
    // A named std::expected is copied from, never moved from: the caller's value is still whole.
    if (!named || named->size() != size) return std::unexpected(std::string("the named value was moved from"));
    return size;
}

TEST(Try, a_named_expected_is_copied_from_and_keeps_its_value_and_error) {
    // Both texts are longer than common short-string buffers, so a move rather than a copy would
    // typically leave the source empty and fail the checks that follow.
    const std::expected<std::string, std::string> error = std::unexpected(std::string("an error long enough to be on the heap"));
    EXPECT_EQ(length_of(error), std::unexpected(std::string("an error long enough to be on the heap")));
    EXPECT_EQ(error.error(), "an error long enough to be on the heap");
    const std::string value = "a value long enough to be on the heap";
    EXPECT_EQ(length_of_local(value), value.size());
}

}  // namespace
}  // namespace tarnwick::base
