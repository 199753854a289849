#include "app/account_worker.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>

namespace larkpost {

AccountWorker::AccountWorker(const asio::any_io_executor& executor)
    : wake_(std::make_shared<WakeSignal>(executor)),
      stop_(std::make_shared<WakeSignal>(executor)),
      ended_(std::make_shared<WakeSignal>(executor)) {}

std::optional<AccessToken> AccountWorker::access_token() const {
  std::lock_guard g(mutex_);
  return token_;
}

void AccountWorker::set_access_token(AccessToken token) {
  std::lock_guard g(mutex_);
  token_ = std::move(token);
}

asio::awaitable<void> AccountWorker::run(asio::awaitable<void> loop) {
  {
    std::lock_guard g(mutex_);
    if (running_ || stopped_) co_return;
    running_ = true;
  }
  using namespace asio::experimental::awaitable_operators;
  // Whichever ends first cancels the other: a stop cuts the loop short inside any wait or read.
  co_await (std::move(loop) || stop_->wait());
  {
    std::lock_guard g(mutex_);
    running_ = false;
  }
  ended_->signal();
}

asio::awaitable<void> AccountWorker::stop() {
  {
    std::lock_guard g(mutex_);
    stopped_ = true;
    if (!running_) co_return;
  }
  stop_->signal();
  // The ended signal wakes one waiter; a second remover notices the end on its next look.
  for (;;) {
    {
      std::lock_guard g(mutex_);
      if (!running_) co_return;
    }
    (void)co_await ended_->wait_for(std::chrono::milliseconds(200));
  }
}

}  // namespace larkpost
