#pragma once
// The one record of process-wide state, created by set-up once the database is open.
#include "core/async_mutex.h"
#include "core/wake_signal.h"
#include "db/db_handle.h"
#include "imap/pool.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace larkpost {

// A value behind an ordinary blocking lock, held only for a look-up, an insertion or a removal.
template <class T>
class Guarded {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard g(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

struct AccessToken {
  std::string token;
  int64_t expires_at = 0;  // Unix seconds
};

// Outbox rows the ticker has taken out of the user's hands, kept in memory beside the table, which
// has no column for them. Read and changed only while the database lock is held, so that
// cancel_send and the ticker's pick see one truth.
struct OutboxMarks {
  // Picked for delivery: cancel_send no longer takes them back.
  std::set<int64_t> in_delivery;
  // Delivered, but their row could not be deleted: never sent again, deleted on a later tick.
  std::set<int64_t> delivered;
};

struct AppState {
  AppState(db::DbHandle database, const asio::any_io_executor& executor)
      : db(std::move(database)), ticker_wake(std::make_shared<WakeSignal>(executor)) {}

  db::DbHandle db;
  imap::SessionPool imap_sessions;
  Guarded<std::map<int64_t, WakeSignalPtr>> sync_workers;
  WakeSignalPtr ticker_wake;
  // The last update found, kept in the JSON form the update check wrote; handed out whole.
  Guarded<std::optional<nlohmann::ordered_json>> latest_update;
  Guarded<std::map<int64_t, AccessToken>> access_token_cache;
  std::atomic<bool> has_tray{false};
  OutboxMarks outbox_marks;  // under the database lock

  // Wakes every running sync loop once.
  void sync_now() {
    sync_workers.with([](auto& workers) {
      for (auto& [id, wake] : workers) wake->signal();
    });
  }
};

}  // namespace larkpost
