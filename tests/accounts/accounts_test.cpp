// Account rows: listing in the user's order, inserting, reading back and reordering.
#include "accounts/accounts.h"
#include "account_fixture.h"

namespace larkpost::testing {
namespace {

using Accounts = AccountFixture;

// The rows go in as 3, 1, 2, so insertion order cannot pass for the right one. Account 2 leads
// with position -1; accounts 1 and 3 share position 0 and are told apart by id. The authentication
// server comes from the settings table, under a key ending in the account's id, so only account 1
// has one.
TEST_F(Accounts, ListInPositionThenIdOrderWithTheTrustedServer) {
  EXPECT_EQ(call("list_accounts"), resolved("[]"));
  exec(
      "INSERT INTO accounts (id, address, kind, position) VALUES (3, 'c@x.org', 'imap', 0), (1, 'a@x.org', 'gmail', 0),"
      " (2, 'b@x.org', 'imap', -1);"
      "INSERT INTO settings (key, value) VALUES ('auth_server_1', 'mx.google.com');");
  EXPECT_EQ(call("list_accounts"),
            resolved(R"([{"id":2,"address":"b@x.org","displayName":"","kind":"imap","authServer":null},)"
                     R"({"id":1,"address":"a@x.org","displayName":"","kind":"gmail","authServer":"mx.google.com"},)"
                     R"({"id":3,"address":"c@x.org","displayName":"","kind":"imap","authServer":null}])"));
}

// This test calls the account functions directly on the locked connection instead of going through
// the dispatcher, so it sees their own results and error texts.
TEST_F(Accounts, InsertGoesLastAndReadsBack) {
  auto db = state_->db.lock();
  ipc::AccountSettings settings{ipc::ServerSettings{"imap.x.org", 993, ipc::Security::Tls, "me"}, std::nullopt, false};
  auto first = accounts::insert_account(*db, "me@x.org", "Me", "imap", settings);
  ASSERT_TRUE(first) << first.error();
  using Stored = std::pair<int64_t, std::string>;
  // The first account in an empty table gets position 1, and an absent outgoing server is written
  // as null instead of being left out.
  const Stored expected{
      1, R"({"imap":{"host":"imap.x.org","port":993,"security":"tls","username":"me"},"smtp":null,"oauth":false})"};
  EXPECT_EQ(db->query_row(
                  "SELECT position, settings FROM accounts WHERE id = ?1",
                  [](const db::Row& r) { return Stored(r.int64(0), r.text(1)); }, *first)
                .value(),
            expected);
  // The empty settings passed here are what the last check of this test reads back.
  auto second = accounts::insert_account(*db, "you@x.org", "", "imap", {});
  EXPECT_EQ(db->query_row(
                  "SELECT position FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, *second)
                .value(),
            2);
  // The address alone makes the row a duplicate, though the name differs. SQLite's own message
  // comes through unchanged.
  auto duplicate = accounts::insert_account(*db, "me@x.org", "", "imap", {});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: accounts.address");

  auto identity = accounts::load_account_identity(*db, *first);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->display_name, "Me");
  auto stored = accounts::load_account_settings(*db, *first);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->address, "me@x.org");
  EXPECT_EQ(stored->settings.imap->host, "imap.x.org");
  // The column's default settings read as neither server and no Google sign-in.
  auto bare = accounts::load_account_settings(*db, *second);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->settings.imap || bare->settings.smtp || bare->settings.oauth);
}

// The page names these fields too: renaming one there must never change what is stored.
TEST_F(Accounts, StoredSettingsTextIsPinned) {
  const ipc::AccountSettings settings{ipc::ServerSettings{"imap.x.org", 143, ipc::Security::Starttls, "me \"x\""},
                                      ipc::ServerSettings{"127.0.0.1", 2525, ipc::Security::None, "é"}, true};
  auto db = state_->db.lock();
  const int64_t id = accounts::insert_account(*db, "me@x.org", "Me", "imap", settings).value();
  EXPECT_EQ(db->query_row(
                  "SELECT settings FROM accounts WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, id)
                .value(),
            R"({"imap":{"host":"imap.x.org","port":143,"security":"starttls","username":"me \"x\""},)"
            R"("smtp":{"host":"127.0.0.1","port":2525,"security":"none","username":"é"},"oauth":true})");
}

TEST_F(Accounts, LookUpsOfAMissingOrUnreadableAccountFail) {
  // The object is valid by itself; only the text after it makes the settings unreadable, so a
  // reader that stopped at the closing brace would miss it. account() takes the database lock
  // itself, which is why the row is made before this test locks.
  int64_t broken = account("broken@x.org", R"({"oauth":false} trailing)");
  auto db = state_->db.lock();
  EXPECT_EQ(accounts::load_account_identity(*db, 99).error(), "Query returned no rows");
  EXPECT_EQ(accounts::load_account_settings(*db, 99).error(), "Query returned no rows");
  auto unreadable = accounts::load_account_settings(*db, broken);
  ASSERT_FALSE(unreadable);
  // Only the place in the text is checked, so the parser's wording may change.
  EXPECT_NE(unreadable.error().find("line 1"), std::string::npos) << unreadable.error();
}

// Each expected text lists id:position pairs by id. Listed accounts get 1, 2 and so on, and the
// others end up at their old position plus the length of the list, which puts them behind it in
// their old order.
TEST_F(Accounts, ReorderPutsTheListedFirstAndKeepsTheRestInOrder) {
  for (auto address : {"a@x.org", "b@x.org", "c@x.org"}) account(address);
  const std::string positions =
      "SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM accounts ORDER BY id)";
  EXPECT_EQ(call("reorder_accounts", R"({"ids":[]})"), resolved("null"));
  EXPECT_EQ(text(positions), "1:1 2:2 3:3");
  EXPECT_EQ(call("reorder_accounts", R"({"ids":[3,1]})"), resolved("null"));
  // Account 3 gets 1 and account 1 gets 2; account 2, not listed, goes from 2 to 2 + 2 = 4.
  EXPECT_EQ(text(positions), "1:2 2:4 3:1");
  // An id given twice ends at its later place.
  EXPECT_EQ(call("reorder_accounts", R"({"ids":[2,2,1]})"), resolved("null"));
  // The list has three entries, so account 2 ends at 2, account 1 gets 3, and account 3 goes from
  // 1 to 1 + 3 = 4.
  EXPECT_EQ(text(positions), "1:3 2:2 3:4");
  // An id of no account refuses the whole order.
  EXPECT_EQ(call("reorder_accounts", R"({"ids":[1,9]})"), rejected("This account no longer exists."));
  // Account 1 is valid and comes before the unknown id, yet its position must not have moved
  // either.
  EXPECT_EQ(text(positions), "1:3 2:2 3:4");
}

TEST_F(Accounts, AFailedReorderChangesNoPosition) {
  for (auto address : {"a@x.org", "b@x.org"}) account(address);
  // The order [2,1] gives account 2 position 1 and account 1 position 2, and the trigger refuses
  // that last write. SQLite's ABORT undoes only the failing statement, so the unchanged positions
  // below show that the whole reorder is rolled back.
  exec(
      "CREATE TEMP TRIGGER refuse_first AFTER UPDATE OF position ON accounts WHEN NEW.id = 1 AND NEW.position = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(call("reorder_accounts", R"({"ids":[2,1]})"), rejected("refused"));
  EXPECT_EQ(text("SELECT group_concat(id || ':' || position, ' ') FROM (SELECT * FROM accounts ORDER BY id)"),
            "1:1 2:2");
}

TEST(UsesGoogleOAuth, OnlyGooglesImapNamesOrAGoogleSignIn) {
  auto with_host = [](std::string host, bool oauth = false) {
    return ipc::AccountSettings{ipc::ServerSettings{std::move(host), 993, ipc::Security::Tls, "u"}, std::nullopt,
                                oauth};
  };
  // Capitals and surrounding white space do not matter, including the ideographic space U+3000.
  for (const std::string host : {"imap.gmail.com", "IMAP.Gmail.COM", " \t imap.googlemail.com\u3000"})
    EXPECT_TRUE(accounts::uses_google_oauth(with_host(host))) << host;
  // The whole name must match: a longer name that ends or begins with Google's is refused, and so
  // is Google's outgoing server.
  for (const std::string host : {"evilimap.gmail.com", "imap.gmail.com.evil.org", "smtp.gmail.com", "imap.gmail.co"})
    EXPECT_FALSE(accounts::uses_google_oauth(with_host(host))) << host;
  EXPECT_TRUE(accounts::uses_google_oauth(with_host("mail.example.org", true)));
  // The sign-in flag is enough by itself, even when no incoming server is stored.
  EXPECT_TRUE(accounts::uses_google_oauth(ipc::AccountSettings{std::nullopt, std::nullopt, true}));
  EXPECT_FALSE(accounts::uses_google_oauth(ipc::AccountSettings{}));
}

}  // namespace
}  // namespace larkpost::testing
