/*
 * Passes one lock from holder to holder: `lock` takes it when free, or queues a channel and
 * suspends on it until `unlock`, reached through a guard's release, fills that channel. `state_`
 * covers the flag and the queue, and is let go before any suspension.
 */
#include "core/async_mutex.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace larkpost {

AsyncLockGuard& AsyncLockGuard::operator=(AsyncLockGuard&& o) noexcept {
  if (this != &o) {
    release();
    mutex_ = o.mutex_;
    o.mutex_ = nullptr;
  }
  return *this;
}

void AsyncLockGuard::release() {
  // The pointer is nulled before the unlock, so a second release or the destructor does nothing.
  if (mutex_) std::exchange(mutex_, nullptr)->unlock();
}

asio::awaitable<AsyncLockGuard> AsyncMutex::lock() {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Turn> turn;
  {
    std::lock_guard g(state_);
    if (!locked_) {
      locked_ = true;
      co_return AsyncLockGuard(this);
    }
    turn = std::make_shared<Turn>(executor, 1);
    waiters_.push_back(turn);
  }
  asio::error_code ec;
  co_await turn->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return AsyncLockGuard(this);
}

void AsyncMutex::unlock() {
  std::shared_ptr<Turn> next;
  {
    std::lock_guard g(state_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The lock stays taken: ownership passes straight to the next waiter.
  next->try_send(asio::error_code{}, 0);
}

}  // namespace larkpost
