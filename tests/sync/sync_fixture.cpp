/*
 * Puts an application over a temporary database on top of the Dovecot fixture and gives tests
 * direct access to its rows. SetUp has to run before add_account, exec and account_row_exists,
 * which lock the handle inside `state_`.
 */
#include "sync_fixture.h"

#include "db/database.h"
#include "platform/keyring.h"

namespace larkpost::sync {

void SyncTest::SetUp() {
  imap::DovecotTest::SetUp();
  auto conn = db::open_database(dir_ / "larkpost.db", std::string(64, 'b'));
  // On failure this returns before `state_` is set, and GoogleTest then skips the test body.
  ASSERT_TRUE(conn) << conn.error();
  state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
  app_.set_state(state_);
}

void SyncTest::TearDown() {
  // Loops still running end with the runtime; the database goes after them.
  runtime_.stop();
  imap::DovecotTest::TearDown();
}

int64_t SyncTest::add_account(const char* user) {
  const std::string address = std::string(user) + "@example.org";
  ipc::AccountSettings account{settings(net::Security::None, "localhost", user), std::nullopt, false};
  // Held until the return, so no other insert through this handle comes between the INSERT and
  // last_insert_rowid.
  auto db = state_->db.lock();
  (void)db
      ->execute("INSERT INTO accounts (address, display_name, kind, settings) VALUES (?1, '', 'imap', ?2)", address,
                ipc::account_settings_to_json(account))
      .value();
  EXPECT_FALSE(keyring_.write("Larkpost", address, std::get<net::Password>(password(user)).text));
  return db->last_insert_rowid();
}

void SyncTest::exec(const std::string& sql) {
  auto db = state_->db.lock();
  ASSERT_TRUE(db->execute_batch(sql));
}

bool SyncTest::account_row_exists(int64_t id) {
  auto db = state_->db.lock();
  return db->query_row(
               "SELECT count(*) FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, id)
             .value() == 1;
}

}  // namespace larkpost::sync
