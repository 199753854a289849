#pragma once
// A mail store on a real encrypted database with an application handle around it, and small
// helpers to place accounts, folders and messages and to read back what the code wrote.
#include "app/app.h"
#include "db/connection.h"
#include "platform/keyring.h"
#include "support/test_support.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::testing {

struct QueuedOp {
  int64_t account_id;
  std::string kind;
  std::string payload;
  int64_t not_before;
  bool operator==(const QueuedOp&) const = default;
};

struct Placement {
  int64_t folder_id;
  std::optional<int64_t> uid;
  bool operator==(const Placement&) const = default;
};

class MailFixture {
 public:
  MailFixture();

  // The database as the code under test sees it; hold the lock only between calls into that code.
  db::DbHandle::Lock lock() { return state_->db.lock(); }
  void exec(const std::string& sql);
  AppState& state() { return *state_; }
  App& app() { return app_; }

  int64_t account(const std::string& address);
  int64_t folder(int64_t account_id, const std::string& path, const std::string& role = "custom");
  // A message with one placement; `uid` empty for a placement the server has not confirmed.
  int64_t message(int64_t account_id, int64_t folder_id, std::optional<int64_t> uid,
                  const std::string& from_address = "someone@example.org");
  void place(int64_t message_id, int64_t folder_id, std::optional<int64_t> uid);

  int64_t integer(const std::string& sql, int64_t id);
  std::vector<Placement> placements(int64_t message_id);
  std::vector<QueuedOp> queued_ops();
  // Events emitted so far, as (name, payload) pairs; clears the record.
  std::vector<std::pair<std::string, std::string>> take_events();

  // Registers a wake-up signal as if the account's sync loop were running.
  WakeSignalPtr running_loop(int64_t account_id);
  // Whether the signal was given (or is given within `timeout`).
  bool woken(const WakeSignalPtr& wake, std::chrono::milliseconds timeout = std::chrono::milliseconds(50));

 private:
  TempDir dir_;
  Runtime runtime_{1};
  platform::MemoryKeyring keyring_;
  RecordingDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
};

}  // namespace larkpost::testing
