#pragma once
// Error propagation for functions that return std::expected.
//
//   auto value = TARNWICK_TRY(expr);  when expr holds an error, return it from the calling function;
//                                     otherwise the expression gives expr's value
//   TARNWICK_TRY(expr);               the same for a std::expected<void, E>, or when the value is not needed
//
// The calling function must return a std::expected whose error type the error converts to. A named
// std::expected passed in is copied from, a temporary is moved from. The expression form is a GCC
// statement expression, which both of the compilers the project builds with accept.
#include <expected>
#include <utility>

#define TARNWICK_TRY(...)                                                                              \
    __extension__({                                                                                    \
        auto&& tarnwick_try_result_ = (__VA_ARGS__);                                                   \
        if (!tarnwick_try_result_)                                                                     \
            return std::unexpected(std::forward<decltype(tarnwick_try_result_)>(tarnwick_try_result_).error()); \
        *std::forward<decltype(tarnwick_try_result_)>(tarnwick_try_result_);                           \
    })
