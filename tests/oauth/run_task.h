#pragma once
// Runs one task on the runtime and waits for its result on the test's thread.
#include "lib/runtime.h"

#include <asio/use_future.hpp>

#include <optional>
#include <utility>

namespace larkpost::testing {

// co_spawn needs a default-constructible result; ours (Result<T>) are not. A named function, not a
// lambda: GCC 12 destroys the by-value parameters of coroutine lambdas twice.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> inner) {
  co_return std::optional<T>(co_await std::move(inner));
}

template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  return std::move(*asio::co_spawn(runtime.executor(), as_optional(std::move(task)), asio::use_future).get());
}

inline void run_task(Runtime& runtime, asio::awaitable<void> task) {
  asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace larkpost::testing
