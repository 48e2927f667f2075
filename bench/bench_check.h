// A benchmark that cannot set up or run what it measures stops with a message: a figure
// measured on a failed step would mean nothing.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "util/result.h"

inline void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T value(Result<T> result, const char* what) {
    check(result.has_value(), fmt::format("{}: {}", what, result ? "" : result.error()));
    return std::move(*result);
}
