/*
 * Checks how an account's authentication server is chosen from the auth texts of its messages and
 * kept in the settings table. The messages table feeds sender_check_counts through triggers;
 * update_auth_server reads those counts, stores, replaces or removes the choice, and reports
 * whether anything changed. read_auth_server returns what is stored. Google accounts skip the
 * counting and get a fixed name.
 */
#include "store/auth_server.h"

#include "db/schema.h"
#include "parse/auth_server.h"
#include "store/mail_fixture.h"
#include "store/mail_sync.h"

#include <gtest/gtest.h>

namespace larkpost::store {
namespace {
using testing::MailFixture;

class AuthServerTest : public ::testing::Test {
 protected:
  // auth goes into the SQL text as it is, so callers pass a quoted literal or the word NULL.
  void add_messages(int count, const std::string& auth) {
    for (int i = 0; i < count; ++i)
      f_.exec("INSERT INTO messages (account_id, date, auth) VALUES (" + std::to_string(other_) + ", 0, " + auth + ")");
  }

  // No value means that no server is stored for the account; a failed read is reported as a test
  // failure.
  std::optional<std::string> stored(int64_t account) {
    auto db = f_.lock();
    auto value = read_auth_server(*db, account);
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  // True means that the stored choice was written or removed, false that it stayed as it was.
  bool update(int64_t account, bool google = false) {
    auto db = f_.lock();
    auto changed = update_auth_server(*db, account, google);
    EXPECT_TRUE(changed.ok()) << changed.error();
    return changed.ok() && *changed;
  }

  // Must stay above the two ids, which are initialised through it in the order of declaration.
  MailFixture f_;
  const int64_t google_ = f_.account("me@gmail.com");
  const int64_t other_ = f_.account("me@example.com");
};

TEST_F(AuthServerTest, ChoosesStoresAndDropsTheServerOfMostMail) {
  // 49 messages naming a server are one too few. The 12 with an empty text do not make up the
  // number, nor do they stand in the way once the 50th arrives.
  add_messages(49, "'id=mx.example.net;dkim=pass'");
  add_messages(12, "''");
  add_messages(5, "NULL");  // not examined yet: not counted
  EXPECT_FALSE(update(other_));
  EXPECT_FALSE(stored(other_));

  add_messages(1, "'id=mx.example.net'");
  EXPECT_TRUE(update(other_));
  EXPECT_EQ(stored(other_), "mx.example.net");
  EXPECT_EQ(f_.integer("SELECT count(*) FROM settings WHERE key = 'auth_server_' || ?1", other_), 1);
  EXPECT_FALSE(update(other_));  // nothing changed, nothing written

  // A single message naming another server, against 50, is enough to lose the choice. The removal
  // counts as a change, so the first update returns true and the second false.
  add_messages(1, "'id=other.example;spf=pass'");
  EXPECT_TRUE(update(other_));
  EXPECT_FALSE(stored(other_));
  EXPECT_FALSE(update(other_));
}

// The choice reads counts kept beside the messages: after every kind of change they equal what
// counting the messages themselves gives, and a database from before them gets them filled in.
TEST_F(AuthServerTest, CountsFollowEveryChangeOfTheMessages) {
  const auto counted = [&] {
    auto db = f_.lock();
    return *db->query_all(
        "SELECT account_id, named, server, messages FROM sender_check_counts ORDER BY 1, 2, 3",
        [](const db::Row& r) { return std::tuple(r.int64(0), r.int64(1), r.text(2), r.int64(3)); });
  };
  // Works out the same rows from the messages themselves. In 'id=mx.example.net;dkim=pass' the
  // semicolon is character 18, so the server is the 14 characters from the fourth on. 'spf=pass'
  // and 'id=' both give an empty server; the second column, 0 for one and 1 for the other, keeps
  // them apart.
  const auto recounted = [&] {
    auto db = f_.lock();
    return *db->query_all(
        "SELECT account_id, substr(auth, 1, 3) = 'id=', CASE WHEN substr(auth, 1, 3) != 'id=' THEN '' WHEN "
        "instr(auth, ';') > 0 THEN substr(auth, 4, instr(auth, ';') - 4) ELSE substr(auth, 4) END, count(*) "
        "FROM messages WHERE auth IS NOT NULL GROUP BY 1, 2, 3 ORDER BY 1, 2, 3",
        [](const db::Row& r) { return std::tuple(r.int64(0), r.int64(1), r.text(2), r.int64(3)); });
  };
  add_messages(49, "NULL");
  add_messages(3, "'id=mx.example.net'");
  add_messages(2, "'spf=pass'");
  add_messages(1, "'id='");
  EXPECT_EQ(counted(), recounted());
  // The backfill examines the rest.
  {
    auto db = f_.lock();
    auto ids = *db->query_all("SELECT id FROM messages WHERE auth IS NULL", [](const db::Row& r) { return r.int64(0); });
    // Goes from NULL to a text by an update, so these messages enter the counts by another path
    // than the inserted ones. With the 3 from before, 52 now name the server.
    for (int64_t id : ids) ASSERT_TRUE(set_message_safety(*db, id, "id=mx.example.net;dkim=pass", "").ok());
  }
  EXPECT_EQ(counted(), recounted());
  EXPECT_TRUE(update(other_));
  EXPECT_EQ(stored(other_), "mx.example.net");

  f_.exec("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE auth LIKE 'id=mx%' LIMIT 3)");
  EXPECT_EQ(counted(), recounted());
  EXPECT_TRUE(update(other_));  // 49 of 52: too few
  EXPECT_FALSE(stored(other_));
  // Moving messages to another account must lower one account's counts and raise the other's.
  // Setting auth back to NULL must take a message out altogether.
  f_.exec("UPDATE messages SET account_id = " + std::to_string(google_) + " WHERE auth = 'spf=pass'");
  f_.exec("UPDATE messages SET auth = NULL WHERE auth = 'id='");
  EXPECT_EQ(counted(), recounted());

  // Recreates a database from before the counts. The message added next finds no trigger, so just
  // the filling-in by add_search_order can count it.
  f_.exec("DROP TABLE sender_check_counts");
  for (const char* trigger : {"insert", "delete", "update"})
    f_.exec(std::string("DROP TRIGGER sender_check_counts_") + trigger);
  add_messages(1, "'id=mx.example.net'");
  {
    auto db = f_.lock();
    ASSERT_TRUE(db::add_search_order(*db).ok());
  }
  EXPECT_EQ(counted(), recounted());
  EXPECT_TRUE(update(other_));  // 50 of 50
  EXPECT_EQ(stored(other_), "mx.example.net");
}

TEST_F(AuthServerTest, GoogleAccountsGetTheFixedServerAtOnce) {
  // The account has no messages at all, so the name cannot come from counting.
  EXPECT_TRUE(update(google_, true));
  EXPECT_EQ(stored(google_), parse::kGoogleAuthServer);
  EXPECT_FALSE(update(google_, true));
  EXPECT_FALSE(stored(other_));

  auto db = f_.lock();
  ASSERT_TRUE(delete_auth_server(*db, google_).ok());
  EXPECT_FALSE(read_auth_server(*db, google_).value());
}

TEST_F(AuthServerTest, DatabaseFailuresArePassedOn) {
  f_.exec("DROP TABLE settings");
  auto db = f_.lock();
  // The Google path has a server to store without any mail, so it is bound to need the missing
  // table. The error has to name that table.
  auto changed = update_auth_server(*db, google_, true);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("settings"), std::string::npos);
}

}  // namespace
}  // namespace larkpost::store
