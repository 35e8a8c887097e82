#pragma once
// Error propagation for functions that return std::expected.
//
//   TARNWICK_TRY(expr);          when expr holds an error, return it from the calling function
//   TARNWICK_TRY(target, expr);  the same, and otherwise assign expr's value to target
//
// The calling function must return a std::expected whose error type the error converts to.
#include <expected>
#include <utility>

#define TARNWICK_TRY_CHECK_(expr)                                                                   \
    do {                                                                                            \
        auto&& tarnwick_try_result_ = (expr);                                                       \
        if (!tarnwick_try_result_) return std::unexpected(std::move(tarnwick_try_result_).error()); \
    } while (false)

#define TARNWICK_TRY_ASSIGN_(target, expr)                                                          \
    do {                                                                                            \
        auto&& tarnwick_try_result_ = (expr);                                                       \
        if (!tarnwick_try_result_) return std::unexpected(std::move(tarnwick_try_result_).error()); \
        target = *std::move(tarnwick_try_result_);                                                  \
    } while (false)

#define TARNWICK_TRY_PICK_(first, second, chosen, ...) chosen
#define TARNWICK_TRY(...) TARNWICK_TRY_PICK_(__VA_ARGS__, TARNWICK_TRY_ASSIGN_, TARNWICK_TRY_CHECK_, )(__VA_ARGS__)
