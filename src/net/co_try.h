/*
 * A failed Result hands its error to the coroutine's caller; a successful one lets execution go
 * on, with LP_CO_ASSIGN moving the value into the given declaration.
 */
#pragma once
// LP_TRY and LP_ASSIGN for coroutines, which must leave with co_return.
#include "lib/result.h"

#define LP_CO_TRY(expr)                                                       \
  do {                                                                        \
    auto lp_co_try_result_ = (expr);                                          \
    if (!lp_co_try_result_) co_return std::move(lp_co_try_result_).take_error(); \
  } while (0)

// Several statements, so that decl stays in the caller's scope; an unbraced if cannot hold it.
#define LP_CO_ASSIGN_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                               \
  if (!tmp) co_return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
#define LP_CO_ASSIGN(decl, expr) LP_CO_ASSIGN_IMPL(LP_CONCAT(lp_co_assign_, __LINE__), decl, expr)
