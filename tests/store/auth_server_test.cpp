#include "store/auth_server.h"

#include "parse/auth_server.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>

namespace larkpost::store {
namespace {
using testing::MailFixture;

class AuthServerTest : public ::testing::Test {
 protected:
  void add_messages(int count, const std::string& auth) {
    for (int i = 0; i < count; ++i)
      f_.exec("INSERT INTO messages (account_id, date, auth) VALUES (" + std::to_string(other_) + ", 0, " + auth + ")");
  }

  std::optional<std::string> stored(int64_t account) {
    auto db = f_.lock();
    auto value = read_auth_server(*db, account);
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : std::nullopt;
  }

  bool update(int64_t account, bool google = false) {
    auto db = f_.lock();
    auto changed = update_auth_server(*db, account, google);
    EXPECT_TRUE(changed.ok()) << changed.error();
    return changed.ok() && *changed;
  }

  MailFixture f_;
  const int64_t google_ = f_.account("me@gmail.com");
  const int64_t other_ = f_.account("me@example.com");
};

TEST_F(AuthServerTest, ChoosesStoresAndDropsTheServerOfMostMail) {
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

  add_messages(1, "'id=other.example;spf=pass'");
  EXPECT_TRUE(update(other_));
  EXPECT_FALSE(stored(other_));
  EXPECT_FALSE(update(other_));
}

TEST_F(AuthServerTest, GoogleAccountsGetTheFixedServerAtOnce) {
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
  auto changed = update_auth_server(*db, google_, true);
  ASSERT_FALSE(changed.ok());
  EXPECT_NE(changed.error().find("settings"), std::string::npos);
}

}  // namespace
}  // namespace larkpost::store
