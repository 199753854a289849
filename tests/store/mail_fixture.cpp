/*
 * Builds the store that tests run against: it opens a database in a temporary directory, wraps it
 * in the application state and hands that to the application handle. The insert helpers return row
 * ids for tests to chain, account first, then folder, then message. Every database helper takes
 * the lock for itself, so a caller must release its own before using one.
 */
#include "store/mail_fixture.h"
#include "app/sync_workers.h"

#include "db/database.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace larkpost::testing {
namespace {
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
}

MailFixture::MailFixture() : app_(runtime_, keyring_, desktop_) {
  // The state takes over the connection, so opening has to succeed first; a failure throws and
  // ends the test before any helper can run.
  auto conn = db::open_database(dir_ / "larkpost.db", kKey);
  if (!conn) throw std::runtime_error(conn.error());
  state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
  app_.set_state(state_);
}

// Runs a whole batch, so several statements separated by semicolons may be passed; nothing can be
// bound.
void MailFixture::exec(const std::string& sql) {
  auto db = lock();
  auto done = db->execute_batch(sql);
  if (!done) throw std::runtime_error(done.error());
}

int64_t MailFixture::account(const std::string& address) {
  auto db = lock();
  (void)db->execute("INSERT INTO accounts (address, kind) VALUES (?1, 'imap')", address).value();
  return db->last_insert_rowid();
}

// The path is bound once and used twice, so the folder's name always equals its path.
int64_t MailFixture::folder(int64_t account_id, const std::string& path, const std::string& role) {
  auto db = lock();
  (void)db
      ->execute("INSERT INTO folders (account_id, path, name, role) VALUES (?1, ?2, ?2, ?3)", account_id, path, role)
      .value();
  return db->last_insert_rowid();
}

int64_t MailFixture::message(int64_t account_id, int64_t folder_id, std::optional<int64_t> uid,
                             const std::string& from_address) {
  int64_t id = 0;
  {
    // This block ends the lock before place() takes it again. The new id is read inside it, before
    // the placement insert changes the last row id.
    auto db = lock();
    (void)db
        ->execute(
            "INSERT INTO messages (account_id, from_address, subject, date) VALUES (?1, ?2, 'Hello', "
            "1700000000)",
            account_id, from_address)
        .value();
    id = db->last_insert_rowid();
  }
  place(id, folder_id, uid);
  return id;
}

void MailFixture::place(int64_t message_id, int64_t folder_id, std::optional<int64_t> uid) {
  auto db = lock();
  (void)db
      ->execute("INSERT INTO message_folders (message_id, folder_id, uid, date) VALUES (?1, ?2, ?3, 1700000000)",
                message_id, folder_id, uid)
      .value();
}

int64_t MailFixture::integer(const std::string& sql, int64_t id) {
  auto db = lock();
  return db
      ->query_row(
          sql, [](const db::Row& r) { return r.int64(0); }, id)
      .value();
}

// Sorting by folder makes the result comparable with a literal list, whatever order the placements
// were written in.
std::vector<Placement> MailFixture::placements(int64_t message_id) {
  auto db = lock();
  return db
      ->query_all(
          "SELECT folder_id, uid FROM message_folders WHERE message_id = ?1 ORDER BY folder_id",
          [](const db::Row& r) {
            return Placement{r.int64(0), r.opt_int64(1)};
          },
          message_id)
      .value();
}

// Operations come back in the order of their ids, so at(0) is the lowest one still queued.
std::vector<QueuedOp> MailFixture::queued_ops() {
  auto db = lock();
  return db
      ->query_all("SELECT account_id, kind, payload, not_before FROM pending_ops ORDER BY id",
                  [](const db::Row& r) {
                    return QueuedOp{r.int64(0), r.text(1), r.text(2), r.int64(3)};
                  })
      .value();
}

std::vector<std::pair<std::string, std::string>> MailFixture::take_events() {
  return std::exchange(desktop_.events, {});
}

WakeSignalPtr MailFixture::running_loop(int64_t account_id) { return account_worker(*state_, account_id)->wake(); }

// The wait runs on the runtime's executor while the calling thread blocks on the future, so a test
// expecting no signal spends the full timeout here.
bool MailFixture::woken(const WakeSignalPtr& wake, std::chrono::milliseconds timeout) {
  return asio::co_spawn(runtime_.executor(), wake->wait_for(timeout), asio::use_future).get();
}

}  // namespace larkpost::testing
