#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace larkpost::db {

// A lock taken in the order it was asked for. A plain mutex lets the thread that just released it
// take it straight back, so a sync writing chunk after chunk could keep the page waiting through
// many of them; here every waiter waits for those ahead of it only.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

}  // namespace larkpost::db
