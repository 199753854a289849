#include "parse/auth_server.h"

#include "db/schema.h"
#include "db/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace larkpost::parse {
namespace {

class AuthServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open((dir_ / "auth.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    conn_ = std::move(opened).value();
    ASSERT_TRUE(db::migrate_schema(conn_).ok());
    ASSERT_TRUE(conn_.execute("INSERT INTO accounts (id, address, kind) VALUES (1, 'me@example.com', 'imap'), "
                              "(2, 'me@gmail.com', 'gmail')").ok());
  }

  void add_messages(int count, const std::optional<std::string>& auth) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(conn_.execute("INSERT INTO messages (account_id, date, auth) VALUES (1, 0, ?1)", auth).ok());
    }
  }

  std::optional<std::string> stored(int64_t account) {
    auto value = db::read_setting(conn_, auth_server_key(account));
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  bool update(int64_t account, bool google = false) {
    auto changed = update_auth_server(conn_, account, google);
    EXPECT_TRUE(changed.ok()) << changed.error();
    return changed.ok() && *changed;
  }

  testing::TempDir dir_;
  db::Connection conn_;
};

TEST_F(AuthServerTest, ChoosesAServerAtFiftyMessagesAndEightyPercent) {
  add_messages(49, "id=mx.example.net;dkim=pass");
  add_messages(12, "");
  add_messages(5, std::nullopt);  // not examined yet: not counted
  EXPECT_FALSE(update(1));        // 49 of 61
  EXPECT_FALSE(stored(1));

  add_messages(1, "id=mx.example.net");
  EXPECT_TRUE(update(1));  // 50 of 62: 5000 >= 4960
  EXPECT_EQ(stored(1), "mx.example.net");
  EXPECT_FALSE(update(1));  // nothing changed, nothing written

  add_messages(1, "id=other.example;spf=pass");
  EXPECT_TRUE(update(1));  // 50 of 63: 5000 < 5040, the setting goes
  EXPECT_FALSE(stored(1));
}

TEST_F(AuthServerTest, EveryMessageFromOneServerBelowFiftyChoosesNone) {
  add_messages(49, "id=mx.example.net");
  EXPECT_FALSE(update(1));
}

TEST_F(AuthServerTest, GoogleAccountsGetTheFixedServerAtOnce) {
  EXPECT_TRUE(update(2, true));
  EXPECT_EQ(stored(2), kGoogleAuthServer);
  EXPECT_FALSE(update(2, true));
}

TEST_F(AuthServerTest, DatabaseFailuresArePassedOn) {
  ASSERT_TRUE(conn_.execute_batch("DROP TABLE settings").ok());
  auto changed = update_auth_server(conn_, 2, true);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("settings"), std::string::npos);
}

}  // namespace
}  // namespace larkpost::parse
