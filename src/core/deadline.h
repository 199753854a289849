#pragma once
// Racing an operation against a time limit, the one way this program does it.
//
// A race starts its two halves as separate coroutines and cancels the loser from whichever thread
// the winner finished on. On an executor run by several threads the two halves (and the
// cancellation) could then run at the same time, and a cancellation that lands while the loser is
// between two waits is lost: the loser runs on to its own end, long after the limit. So the race
// always runs on a strand: the calling task's own when it has one (every spawned task does), else
// a strand made for the race. A task that awaits the race from a strand of its own is never
// moved off it, since a cancellation passed across strands would race in the same way.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace larkpost {

// What an operation giving T gives through with_deadline: its result (std::monostate for an
// operation that gives nothing), or nothing at all when the limit passed first.
template <class T>
using Deadlined = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// Whether `ex` serialises what runs on it (a strand), so that a race may run on it as it is.
bool is_strand(const asio::any_io_executor& ex);

namespace deadline_detail {

// Optional, because a raced result must be default-constructible and Result is not.
template <class T>
asio::awaitable<Deadlined<T>> settled(asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(op);
  }
}

template <class T>
asio::awaitable<Deadlined<T>> race(asio::awaitable<T> op, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome =
      co_await (settled(std::move(op)) || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

}  // namespace deadline_detail

// Runs `op` and gives its result, or nothing when `limit` passed first; `op` is then cancelled and
// has ended by the time this returns. Without a limit `op` simply runs to its end.
template <class T>
asio::awaitable<Deadlined<T>> with_deadline(asio::awaitable<T> op,
                                            std::optional<std::chrono::steady_clock::duration> limit) {
  if (!limit) co_return co_await deadline_detail::settled(std::move(op));
  auto executor = co_await asio::this_coro::executor;
  if (is_strand(executor)) co_return co_await deadline_detail::race(std::move(op), *limit);
  co_return co_await asio::co_spawn(asio::make_strand(executor), deadline_detail::race(std::move(op), *limit),
                                    asio::use_awaitable);
}

}  // namespace larkpost
