#pragma once
// Runs one task on the runtime and waits for its result on the test's thread.
#include "lib/runtime.h"

#include <asio/use_future.hpp>

#include <optional>
#include <utility>

namespace larkpost::testing {

template <class T>
T run_task(Runtime& runtime, asio::awaitable<T> task) {
  // co_spawn needs a default-constructible result; ours (Result<T>) are not.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*asio::co_spawn(runtime.executor(), wrapped(std::move(task)), asio::use_future).get());
}

inline void run_task(Runtime& runtime, asio::awaitable<void> task) {
  asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace larkpost::testing
