// What logins use: the password, or a Google access token from the cache or from a refresh.
#include "accounts/credentials.h"
#include "account_fixture.h"
#include "app/sync_workers.h"
#include "db/settings.h"
#include "fake_oauth_server.h"

#include <limits>

namespace larkpost::testing {
namespace {

// The clock is fixed at this second, so expiry times can be compared exactly.
constexpr int64_t kNow = 1'800'000'000;

const std::string kGoogleSignIn =
    R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"g@gmail.com"},"smtp":null,"oauth":true})";

class Credentials : public AccountFixture {
 protected:
  void SetUp() override {
    // The base class opens the database and sets state_, which everything after this line uses.
    AccountFixture::SetUp();
    google_ = account("g@gmail.com", kGoogleSignIn, "gmail");
    // The keyring's write answers an error or nothing, so false means that it worked.
    ASSERT_FALSE(keyring_.write("Larkpost", "g@gmail.com", "refresh-1"));
    auto db = state_->db.lock();
    ASSERT_TRUE(db::write_setting(*db, "google_client_id", "client-id"));
  }

  Result<accounts::AccountLogin> login(int64_t id, const std::string& token_mode = "refresh") {
    // The mode selects the fake server's path, such as /token/refresh, and with it the reply that
    // a refresh gets.
    accounts::TokenSource source{oauth_.endpoints(token_mode), [] { return kNow; }};
    return run_task(runtime_, accounts::login_credentials(app_, id, source));
  }
  void cache(int64_t id, std::string token, int64_t expires_at) {
    accounts::cache_access_token(*state_, id, std::move(token), expires_at);
  }
  std::optional<AccessToken> cached(int64_t id) {
    auto worker = find_account_worker(*state_, id);
    return worker ? worker->access_token() : std::nullopt;
  }
  static std::string token_of(const accounts::AccountLogin& login) {
    // std::get throws when the login holds a password, so a wrong kind of secret fails the test.
    return std::get<accounts::AccessToken>(login.secret).token;
  }

  FakeOAuthServer oauth_;
  int64_t google_ = 0;
};

TEST_F(Credentials, APasswordAccountLogsInWithItsPasswordAndNeverTheCache) {
  // The host is Gmail's and the kind is "gmail", but the stored sign-in flag is false, and for the
  // login that flag decides. The password's outer spaces must survive.
  int64_t id = account("p@gmail.com",
                       R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"p"},"oauth":false})",
                       "gmail");
  ASSERT_FALSE(keyring_.write("Larkpost", "p@gmail.com", " pass word "));
  cache(id, "stale", 0);
  // `this->` is needed because the new variable hides the method of the same name.
  auto login = this->login(id);
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->address, "p@gmail.com");
  EXPECT_EQ(std::get<accounts::Password>(login->secret).text, " pass word ");
  EXPECT_TRUE(oauth_.requests().empty());
}

TEST_F(Credentials, ACachedTokenIsUsedOnlyWithMoreThan60SecondsLeft) {
  cache(google_, "cached", kNow + 61);
  auto fresh = login(google_);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(token_of(*fresh), "cached");
  EXPECT_TRUE(oauth_.requests().empty());

  // Exactly 60 seconds left is already too few, while the 61 above were enough.
  cache(google_, "cached", kNow + 60);
  auto renewed = login(google_);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(token_of(*renewed), "access-2");
  // No client secret is stored in this fixture, so the field is sent empty instead of being left
  // out.
  EXPECT_EQ(oauth_.requests(), std::vector<std::string>{"POST /token/refresh client_id=client-id&client_secret="
                                                        "&refresh_token=refresh-1&grant_type=refresh_token"});
  EXPECT_EQ(cached(google_)->token, "access-2");
  EXPECT_EQ(cached(google_)->expires_at, kNow + 3600);
  // The reply's refresh token is not kept.
  EXPECT_EQ(secret("g@gmail.com"), "refresh-1");
}

TEST_F(Credentials, ExpiriesSaturateAndAReplyWithoutLifeIsRenewedNextTime) {
  ASSERT_TRUE(login(google_, "no-expiry"));
  // A reply without a lifetime counts as 0 seconds, so the token expires at once and the next
  // login asks again. That is why three logins make three requests.
  EXPECT_EQ(cached(google_)->expires_at, kNow);
  ASSERT_TRUE(login(google_, "negative-expiry"));
  EXPECT_EQ(cached(google_)->expires_at, kNow - 5);
  ASSERT_TRUE(login(google_, "huge-expiry"));
  // Adding the huge lifetime to the clock would overflow, so the expiry stops at the largest
  // value; the check on token_expiry below does the same at the lower end.
  EXPECT_EQ(cached(google_)->expires_at, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(oauth_.requests().size(), 3u);

  EXPECT_EQ(accounts::token_expiry(std::numeric_limits<int64_t>::min() + 1, -10), std::numeric_limits<int64_t>::min());
}

TEST_F(Credentials, FailuresComeBeforeTheCacheOrLeaveItAsItWas) {
  // This token is good for another hour, yet the login must fail once the secret is gone: the
  // keyring is read before the cache is used.
  cache(google_, "cached", kNow + 3600);
  ASSERT_FALSE(keyring_.remove("Larkpost", "g@gmail.com"));
  auto no_secret = login(google_);
  ASSERT_FALSE(no_secret);
  EXPECT_EQ(no_secret.error(),
            "Could not read the password from the system keyring: No matching entry found in secure storage");

  ASSERT_FALSE(keyring_.write("Larkpost", "g@gmail.com", "refresh-1"));
  // An expiry of kNow forces a refresh. When it is refused, the old token stays cached instead of
  // being cleared.
  cache(google_, "old", kNow);
  auto refused = login(google_, "refuse");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(Google refused the sign-in (401 Unauthorized): {"error": "invalid_grant"})");
  EXPECT_EQ(cached(google_)->token, "old");

  {
    // The block ends the lock before login() needs the database. A client ID of spaces counts as
    // none.
    auto db = state_->db.lock();
    ASSERT_TRUE(db::write_setting(*db, "google_client_id", "  "));
  }
  auto no_client = login(google_);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error(), "Enter your Google client ID in Settings, under Accounts, first.");

  EXPECT_EQ(login(999).error(), "Query returned no rows");
}

}  // namespace
}  // namespace larkpost::testing
