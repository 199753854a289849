// Token requests against a local stand-in for Google's token endpoint.
#include "oauth/token_requests.h"
#include "fake_oauth_server.h"
#include "peers.h"

#include <gtest/gtest.h>

namespace larkpost::testing {
namespace {

// Each test gets its own server with its own log, so the requests seen are those of that test
// alone.
class TokenRequests : public ::testing::Test {
 protected:
  Result<oauth::Tokens> request(const std::string& mode, oauth::FormPairs pairs = {{"grant_type", "refresh_token"}}) {
    // The mode becomes the last element of the token endpoint's path, as in /token/refuse, and so
    // selects the reply.
    auto client = oauth::google_oauth_client("id", "secret", server_.endpoints(mode));
    return run_task(runtime_, oauth::post_token_request(runtime_, std::move(pairs), client));
  }

  Runtime runtime_;
  FakeOAuthServer server_;
};

TEST_F(TokenRequests, PostsTheFormInOrderAndReadsTheTokens) {
  auto tokens = request("ok", {{"client_id", "id 1"},
                               {"client_secret", ""},
                               {"code", "4/0A&b"},
                               {"code_verifier", "v"},
                               {"grant_type", "authorization_code"},
                               {"redirect_uri", "http://127.0.0.1:5"}});
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, "access-1");
  EXPECT_EQ(tokens->expires_in, 3600);
  EXPECT_EQ(tokens->refresh_token, "refresh-1");
  // Comparing the whole list also proves that exactly one request was sent. The & inside the code
  // must arrive as %26, or it would start a new field, and the empty secret is still sent as a
  // field with no value.
  EXPECT_EQ(server_.requests(),
            std::vector<std::string>{"POST /token/ok client_id=id+1&client_secret=&code=4%2F0A%26b&code_verifier=v"
                                     "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5"});
}

TEST_F(TokenRequests, OptionalMembersMayBeAbsentOrNull) {
  auto no_refresh = request("no-refresh");
  ASSERT_TRUE(no_refresh) << no_refresh.error();
  EXPECT_EQ(no_refresh->refresh_token, std::nullopt);
  auto no_expiry = request("no-expiry");
  ASSERT_TRUE(no_expiry) << no_expiry.error();
  // A missing lifetime reads as 0, whereas a missing refresh token stays distinguishable as no
  // value.
  EXPECT_EQ(no_expiry->expires_in, 0);
}

TEST_F(TokenRequests, AnUndecodableReplyIsTheClientsDecodeFailure) {
  // Three different defects give the same text, so the message does not tell which of them
  // occurred.
  for (const std::string mode : {"duplicate", "fraction", "trailing"}) {
    auto tokens = request(mode);
    ASSERT_FALSE(tokens) << mode;
    EXPECT_EQ(tokens.error(), "error decoding response body") << mode;
  }
}

TEST_F(TokenRequests, ARefusalNamesTheStatusAndAtMost300CharactersOfTheReply) {
  auto refused = request("refuse-long");
  ASSERT_FALSE(refused);
  std::string first_300;
  // The letter takes two bytes in UTF-8, so 300 characters are 600 bytes; a limit counted in bytes
  // would stop after 150 of them.
  for (int i = 0; i < 300; ++i) first_300 += "\u00e9";
  EXPECT_EQ(refused.error(), "Google refused the sign-in (400 Bad Request): " + first_300);

  auto unauthorized = request("refuse");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error(), R"(Google refused the sign-in (401 Unauthorized): {"error": "invalid_grant"})");
}

TEST_F(TokenRequests, ANetworkFailureIsTheClientsDescription) {
  // The fourth member is the token endpoint. It points at port 1 of this machine, where no server
  // is expected, so the request fails before there is any reply.
  oauth::GoogleOAuthClient client{"id", "", "", "http://127.0.0.1:1/token"};
  auto tokens = run_task(runtime_, oauth::post_token_request(runtime_, {{"a", "b"}}, client));
  ASSERT_FALSE(tokens);
  // A search that may only match at position 0 is a prefix test; the rest of the text, the cause
  // of the failure, is left open.
  EXPECT_EQ(tokens.error().rfind("error sending request for url (http://127.0.0.1:1/token): ", 0), 0u)
      << tokens.error();
  EXPECT_EQ(tokens.kind(), ErrorKind::Transient);
}

// A withdrawn grant asks the user to sign in again, a busy endpoint is asked again later, and
// neither depends on the wording of the reply.
TEST_F(TokenRequests, FailureKinds) {
  // The status alone does not decide the kind: refuse-long answers 400 and is permanent, while
  // refuse answers 401 and counts as a matter of signing in.
  const std::pair<std::string, ErrorKind> cases[] = {
      {"withdrawn", ErrorKind::Auth},
      {"refuse", ErrorKind::Auth},
      {"invalid-request", ErrorKind::Permanent},
      {"refuse-long", ErrorKind::Permanent},
      {"unavailable", ErrorKind::Transient},
      {"slow-down", ErrorKind::Transient},
      {"duplicate", ErrorKind::Protocol},
  };
  for (const auto& [mode, kind] : cases) {
    auto tokens = request(mode);
    ASSERT_FALSE(tokens) << mode;
    EXPECT_EQ(tokens.kind(), kind) << mode << ": " << tokens.error();
  }
}

TEST(CleanServerText, CountsCharactersNotBytes) {
  // The limit of 2 keeps two characters, which are three bytes here.
  EXPECT_EQ(oauth::clean_server_text("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(oauth::clean_server_text("short", 300), "short");
}

}  // namespace
}  // namespace larkpost::testing
