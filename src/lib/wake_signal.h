#pragma once
// A wake-up signal: wakes one waiter; a signal given while nobody waits is kept (at most one), so
// a wake sent while a loop is busy makes its next wait return at once and several such wakes
// count as one. Safe to signal from any thread.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <memory>

namespace larkpost {

class WakeSignal {
 public:
  explicit WakeSignal(asio::any_io_executor ex) : channel_(ex, 1) {}

  void signal() { channel_.try_send(asio::error_code{}, 0); }

  asio::awaitable<void> wait();

  // Waits for the signal or until `timeout` has passed; true when the signal woke it.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;
};

using WakeSignalPtr = std::shared_ptr<WakeSignal>;

}  // namespace larkpost
