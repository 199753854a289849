#pragma once
// A wake-up signal: wakes one waiter; a signal given while nobody waits is kept (at most one), so
// a wake sent while a loop is busy makes its next wait return at once and several such wakes
// count as one. Safe to signal from any thread.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace larkpost {

class WakeSignal {
 public:
  explicit WakeSignal(asio::any_io_executor ex) : executor_(std::move(ex)) {}

  void signal();

  asio::awaitable<void> wait();

  // Waits for the signal or until `timeout` has passed; true when the signal woke it.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  // Every wait listens on a fresh one-slot channel of its own. Asio 1.22 leaves a buffered
  // channel refusing every later send once a receive on it has been cancelled (as racing a wait
  // against a timer does), so a shared channel would lose all wake-ups after the first time-out.
  using Turn = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

  asio::any_io_executor executor_;
  std::mutex mutex_;
  bool stored_ = false;
  std::deque<std::shared_ptr<Turn>> waiters_;
};

using WakeSignalPtr = std::shared_ptr<WakeSignal>;

}  // namespace larkpost
