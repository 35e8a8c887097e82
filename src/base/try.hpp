#pragma once
// Error propagation for functions that return std::expected.
//
//   auto value = TARNWICK_TRY(expr);  when expr holds an error, return it from the calling function;
//                                     otherwise the expression gives expr's value
//   TARNWICK_TRY(expr);               the same where no value is wanted
//
// The calling function must return a std::expected whose error type the error converts to. The value
// and the error are copied out of a named std::expected and moved out of a temporary or std::move(x).
// The value is taken even when the statement form drops it: that form suits std::expected<void, E> and
// values cheap to move, never a named std::expected whose value is used afterwards (it would be copied
// for nothing, or moved from). The macro is a GCC statement expression, which both compilers the
// project builds with accept.
#include <expected>
#include <utility>

#include "base/try.hpp"

#define TARNWICK_TRY(...)                                                                              \
    __extension__({                                                                                    \
        auto&& tarnwick_try_result_ = (__VA_ARGS__);                                                   \
        if (!tarnwick_try_result_)                                                                     \
            return std::unexpected(std::forward<decltype(tarnwick_try_result_)>(tarnwick_try_result_).error()); \
        *std::forward<decltype(tarnwick_try_result_)>(tarnwick_try_result_);                           \
    })
