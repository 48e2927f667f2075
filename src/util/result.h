// Result<T>: a value or the French/system error text that explains why there is none.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

template <class T>
using Result = tl::expected<T, std::string>;

// Shorthand for returning an error text from a function that returns Result<T>.
inline tl::unexpected<std::string> fail(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

// TRY(expr): unwraps a Result's value, or returns its error from the enclosing function.
#define TRY(expr)                                                      \
    ({                                                                 \
        auto&& try_result_ = (expr);                                   \
        if (!try_result_) return fail(std::move(try_result_).error()); \
        std::move(*try_result_);                                       \
    })

// TRY_VOID(expr): the same for a Result<void>.
#define TRY_VOID(expr)                                                 \
    do {                                                               \
        auto&& try_result_ = (expr);                                   \
        if (!try_result_) return fail(std::move(try_result_).error()); \
    } while (0)
