// The OAuth client record from the user's settings, the PKCE values and the consent page's address.
#include "oauth/google_client.h"
#include "db/database.h"
#include "db/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace larkpost::testing {
namespace {

TEST(Pkce, VerifierAndStateAreFreshBase64UrlTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string token = oauth::random_urlsafe_token();
    ASSERT_EQ(token.size(), 64u);
    // This is the base64url alphabet without the padding sign, so a token can stand in a query
    // string without being escaped.
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    seen.insert(token);
    // SHA-256 gives 32 bytes, and base64url without padding writes 32 bytes in 43 characters.
    EXPECT_EQ(oauth::pkce_challenge(token).size(), 43u);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(oauth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizationUrl, HasEveryParameterInOrderFormEncoded) {
  auto client = oauth::google_oauth_client("id 1.apps", "secret");
  auto url =
      oauth::google_authorization_url(client, "http://127.0.0.1:49152", "challenge-_", "state~1", "me+x@gmail.com");
  ASSERT_TRUE(url) << url.error();
  // The whole text is compared, so order and encoding are both fixed: the space in the id becomes
  // +, the plus sign in the address %2B and the tilde %7E, while - and _ stay as they are.
  EXPECT_EQ(*url,
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id+1.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152&response_type=code"
            "&scope=https%3A%2F%2Fmail.google.com%2F&code_challenge=challenge-_&code_challenge_method=S256"
            "&state=state%7E1&login_hint=me%2Bx%40gmail.com&access_type=offline&prompt=consent");
}

TEST(AuthorizationUrl, AnEndpointThatIsNoUrlGivesTheParsersText) {
  // The third member is the consent page's address, and it is the one that cannot be parsed here.
  oauth::GoogleOAuthClient client{"id", "", "not a url", ""};
  auto url = oauth::google_authorization_url(client, "http://127.0.0.1:1", "c", "s", "a@b");
  ASSERT_FALSE(url);
  EXPECT_FALSE(url.error().empty());
}

class ClientCredentials : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with an unopened
  // database.
  void SetUp() override {
    auto conn = db::open_database(dir_ / "larkpost.db", std::string(64, 'b'));
    ASSERT_TRUE(conn) << conn.error();
    db_ = db::DbHandle(std::move(conn).value());
  }
  // The locked connection lives only until this returns, so a test no longer holds it when it
  // calls the code that reads the settings.
  void set(const std::string& key, const std::string& value) {
    auto conn = db_.lock();
    ASSERT_TRUE(db::write_setting(*conn, key, value));
  }

  TempDir dir_;
  db::DbHandle db_;
};

TEST_F(ClientCredentials, AMissingOrBlankClientIdIsRefused) {
  const std::string refusal = "Enter your Google client ID in Settings, under Accounts, first.";
  auto missing = oauth::google_client_credentials(db_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), refusal);
  set("google_client_id", " \t\u3000 ");
  // The stored value includes U+3000, the ideographic space, so trimming has to go by Unicode
  // white space; an ASCII trim would leave that character and accept the id.
  auto blank = oauth::google_client_credentials(db_);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), refusal);
}

TEST_F(ClientCredentials, ValuesAreTrimmedAndAMissingSecretIsEmpty) {
  set("google_client_id", "  my-id.apps.googleusercontent.com\n");
  auto client = oauth::google_client_credentials(db_);
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->client_id, "my-id.apps.googleusercontent.com");
  // A missing secret is no error, unlike a missing client id.
  EXPECT_EQ(client->client_secret, "");
  EXPECT_EQ(client->token_endpoint, "https://oauth2.googleapis.com/token");

  set("google_client_secret", " s3cret ");
  // The settings are read on each call: the secret written after the first call shows up in the
  // second.
  EXPECT_EQ(oauth::google_client_credentials(db_)->client_secret, "s3cret");
}

}  // namespace
}  // namespace larkpost::testing
