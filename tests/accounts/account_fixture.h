#pragma once
// The account commands over a real encrypted database, driven through the dispatcher as the page
// calls them. The runtime's blocking pool has one thread, so work queued on it runs in order.
#include "accounts/commands.h"
#include "peers.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace larkpost::testing {

class AccountFixture : public ::testing::Test {
 protected:
  AccountFixture() : app_(runtime_, keyring_, desktop_) {}

  void SetUp() override {
    auto conn = db::open_database(home_.path() / "larkpost.db", std::string(64, 'c'));
    ASSERT_TRUE(conn) << conn.error();
    state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
    app_.set_state(state_);
    accounts::register_commands(app_.commands());
  }

  Answer call(std::string_view name, std::string_view args = "{}") { return PendingCall(app_, name, args).wait(); }

  void exec(const std::string& sql) {
    auto db = state_->db.lock();
    auto done = db->execute_batch(sql);
    ASSERT_TRUE(done) << done.error();
  }
  int64_t count(const std::string& sql) {
    auto db = state_->db.lock();
    return db->query_row(sql, [](const db::Row& r) { return r.int64(0); }).value();
  }
  std::string text(const std::string& sql) {
    auto db = state_->db.lock();
    return db->query_row(sql, [](const db::Row& r) { return r.is_null(0) ? std::string() : r.text(0); }).value();
  }
  // An account row as an earlier addition left it.
  int64_t account(const std::string& address, const std::string& settings = "{}", const std::string& kind = "imap") {
    auto db = state_->db.lock();
    (void)db
        ->execute(
            "INSERT INTO accounts (address, kind, settings, position) VALUES (?1, ?2, ?3, "
            "(SELECT coalesce(max(position), 0) + 1 FROM accounts))",
            address, kind, settings)
        .value();
    return db->last_insert_rowid();
  }
  std::optional<std::string> secret(const std::string& address) {
    auto read = keyring_.read("Larkpost", address);
    if (auto* value = std::get_if<std::string>(&read)) return *value;
    return std::nullopt;
  }

  TempHome home_;
  Runtime runtime_{2, 1};
  platform::MemoryKeyring keyring_;
  RecordingDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
};

}  // namespace larkpost::testing
