#pragma once
// One account's background work and what the program keeps for the account between commands: the
// wake-up signal of its sync loop, its idle pooled IMAP session and its cached access token.
// Removing the account stops the worker (its loop has ended when stop returns) before any of the
// account's rows are deleted, so no loop writes rows for an account that is going away.
#include "core/async_mutex.h"
#include "core/wake_signal.h"
#include "imap/pool.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace larkpost {

struct AccessToken {
  std::string token;
  int64_t expires_at = 0;  // Unix seconds
};

class AccountWorker {
 public:
  explicit AccountWorker(const asio::any_io_executor& executor);
  AccountWorker(const AccountWorker&) = delete;
  AccountWorker& operator=(const AccountWorker&) = delete;

  // The loop's wake-up signal: ends its current or next wait.
  const WakeSignalPtr& wake() const { return wake_; }

  // The account's idle session, lent to work the user starts.
  imap::SessionSlot idle_session;

  std::optional<AccessToken> access_token() const;
  void set_access_token(AccessToken token);

  // Runs `loop` as the worker's loop until it ends or stop is called; at most one loop runs.
  asio::awaitable<void> run(asio::awaitable<void> loop);
  // Ends the loop (cutting short whatever it awaits) and returns once it has ended; returns at
  // once when no loop runs. The worker runs no loop afterwards.
  asio::awaitable<void> stop();

 private:
  WakeSignalPtr wake_;
  WakeSignalPtr stop_;
  WakeSignalPtr ended_;
  mutable std::mutex mutex_;
  std::optional<AccessToken> token_;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace larkpost
