#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace larkpost::db {

// A lock taken in the order it was asked for. A plain mutex lets the thread that just released it
// take it straight back, so a sync writing chunk after chunk could keep the page waiting through
// many of them; here every waiter waits for those ahead of it only. It also keeps the longest time
// any holder kept it, and where that holder took it: what the window may have waited behind,
// whoever it waited for.
class FairMutex {
 public:
  using Clock = std::chrono::steady_clock;

  // Where a holder took the lock: its source file and line, none when it did not tell.
  struct Site {
    const char* file = "";
    int line = 0;
  };
  struct Hold {
    Clock::duration length = Clock::duration::zero();
    Site where;
  };

  void lock() {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
    held_since_ = Clock::now();
    held_at_ = {};
  }
  // Tells where the current holder took the lock; call it while holding it.
  void holder_is(Site where) {
    std::lock_guard guard(mutex_);
    held_at_ = where;
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      if (const auto held = Clock::now() - held_since_; held > longest_.length) longest_ = Hold{held, held_at_};
      ++serving_;
    }
    turn_.notify_all();
  }
  // The longest hold since the last call, and starts counting again.
  Hold take_longest_hold() {
    std::lock_guard guard(mutex_);
    return std::exchange(longest_, Hold{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
  Clock::time_point held_since_;
  Site held_at_;
  Hold longest_;
};

}  // namespace larkpost::db
