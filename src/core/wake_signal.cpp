#include "core/wake_signal.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace larkpost {

void WakeSignal::signal() {
  std::lock_guard g(mutex_);
  while (!waiters_.empty()) {
    auto turn = std::move(waiters_.front());
    waiters_.pop_front();
    // A waiter that has just been cancelled refuses the send; the wake then goes to the next one
    // or is kept.
    if (turn->try_send(asio::error_code{}, 0)) return;
  }
  stored_ = true;
}

asio::awaitable<void> WakeSignal::wait() {
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard g(mutex_);
    if (stored_) {
      stored_ = false;
      co_return;
    }
    turn = std::make_shared<Turn>(executor_, 1);
    waiters_.push_back(turn);
  }
  asio::error_code ec;
  co_await turn->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  // Cancelled: leave the line so that a later signal is kept instead of sent to nobody.
  std::lock_guard g(mutex_);
  std::erase(waiters_, turn);
}

namespace {

asio::awaitable<bool> race_signal_against_timer(WakeSignal& signal, std::chrono::steady_clock::duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  auto outcome = co_await (signal.wait() || timer.async_wait(asio::use_awaitable));
  co_return outcome.index() == 0;
}

}  // namespace

asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  // The two halves of the race may complete on two worker threads at once; on a strand of their
  // own they never run at the same time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, race_signal_against_timer(*this, timeout), asio::use_awaitable);
}

}  // namespace larkpost
