#include "core/wake_signal.h"

#include "core/deadline.h"

#include <asio/redirect_error.hpp>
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

asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  co_return (co_await with_deadline(wait(), timeout)).has_value();
}

}  // namespace larkpost
