#pragma once
// Hands a failed result's error on to the caller: the enclosing function
// returns std::expected (SqlResult …) with the same error type.
#include <expected>
#include <utility>

#define CORVAK_TRY(expr)                                      \
  do {                                                        \
    if (auto corvak_try_ = (expr); !corvak_try_)              \
      return std::unexpected(std::move(corvak_try_).error()); \
  } while (0)

// The same for a result that is wanted: its value goes into `target`.
#define CORVAK_TRY_INTO(target, expr)                                         \
  do {                                                                        \
    auto corvak_try_ = (expr);                                                \
    if (!corvak_try_) return std::unexpected(std::move(corvak_try_).error()); \
    target = std::move(*corvak_try_);                                         \
  } while (0)
