#pragma once
// An asynchronous lock whose waiters are served strictly in the order they asked: a task that
// waits yields its thread instead of blocking it.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <memory>
#include <mutex>

namespace larkpost {

class AsyncMutex;

class AsyncLockGuard {
 public:
  AsyncLockGuard() = default;
  explicit AsyncLockGuard(AsyncMutex* m) : mutex_(m) {}
  AsyncLockGuard(AsyncLockGuard&& o) noexcept : mutex_(o.mutex_) { o.mutex_ = nullptr; }
  AsyncLockGuard& operator=(AsyncLockGuard&& o) noexcept;
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
  ~AsyncLockGuard() { release(); }
  void release();

 private:
  AsyncMutex* mutex_ = nullptr;
};

class AsyncMutex {
 public:
  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  [[nodiscard]] asio::awaitable<AsyncLockGuard> lock();

 private:
  friend class AsyncLockGuard;
  using Turn = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
  void unlock();

  std::mutex state_;
  bool locked_ = false;
  // Each waiter owns a one-slot channel; unlock hands the lock over by filling the first one, so
  // a hand-over that happens before the waiter starts listening is kept, not lost.
  std::deque<std::shared_ptr<Turn>> waiters_;
};

}  // namespace larkpost
