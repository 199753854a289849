/*
 * Both waits take one message from the channel; the timed one races that receive against a timer
 * and cancels whichever loses.
 */
#include "lib/wake_signal.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace larkpost {

asio::awaitable<void> WakeSignal::wait() {
  asio::error_code ec;
  co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto outcome = co_await (wait() || timer.async_wait(asio::use_awaitable));
  // Index 0 is the receive, index 1 the timer.
  co_return outcome.index() == 0;
}

}  // namespace larkpost
