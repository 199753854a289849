#pragma once
// The one record of process-wide state, created by set-up once the database is open.
#include "app/account_worker.h"
#include "core/wake_signal.h"
#include "db/db_handle.h"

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
#include <vector>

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
      : db(std::move(database)), executor(executor), ticker_wake(std::make_shared<WakeSignal>(executor)) {}

  db::DbHandle db;
  // The runtime's, for the signals of workers made later.
  asio::any_io_executor executor;
  // One worker per account, holding its loop's wake-up signal, idle session and access token.
  Guarded<std::map<int64_t, std::shared_ptr<AccountWorker>>> sync_workers;
  WakeSignalPtr ticker_wake;
  // Accounts whose sync loop set-up holds back until the page has drawn its first list, so that
  // the page's first reads never wait for the database behind a round (program/setup.h).
  Guarded<std::vector<int64_t>> held_sync_loops;
  // The last update found, kept in the JSON form the update check wrote; handed out whole.
  Guarded<std::optional<nlohmann::ordered_json>> latest_update;
  std::atomic<bool> has_tray{false};
  OutboxMarks outbox_marks;  // under the database lock

  // Wakes every running sync loop once.
  void sync_now() {
    sync_workers.with([](auto& workers) {
      for (auto& [id, worker] : workers) worker->wake()->signal();
    });
  }
};

}  // namespace larkpost
