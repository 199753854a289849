// Google sign-in through a browser that follows the redirect, against a local stand-in for
// Google's token endpoint.
#include "account_fixture.h"
#include "db/settings.h"
#include "fake_oauth_server.h"
#include "oauth/redirect_listener.h"
#include "sign_in_doubles.h"

namespace larkpost::testing {
namespace {

using Browser = FollowingBrowser::Answer;

class GoogleSignIn : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    auto db = state_->db.lock();
    // The blanks around the id are deliberate: the consent address and the token request are
    // expected to carry plain my-client.apps, so the value has to be trimmed between this setting
    // and its use.
    ASSERT_TRUE(db::write_setting(*db, "google_client_id", " my-client.apps "));
    ASSERT_TRUE(db::write_setting(*db, "google_client_secret", "shh"));
  }

  // Registers the command afresh on each call, so that every attempt can have its own browser
  // answer, token answer and waiting time. Afterwards browser_ is the browser of the latest
  // attempt, and opened_url and page speak of that attempt alone.
  Answer sign_in(Browser answer, const std::string& token_mode, const std::string& args,
                 std::chrono::seconds wait = std::chrono::seconds(300)) {
    // Replacing the browser destroys the previous one, whose destructor joins its visit thread, so
    // no earlier visit is still running when the new attempt starts. It comes before the services
    // are built because they hold a plain pointer to this object.
    browser_.emplace(answer);
    auto services = sign_ins_.services(&*browser_);
    // A fixed clock makes the expiry of the access token exact: 1'800'000'000 plus 3600 seconds
    // can be compared without any tolerance.
    services.tokens = {oauth_.endpoints(token_mode), [] { return int64_t{1'800'000'000}; }};
    services.browser_wait = wait;
    // The services are captured by value, since the local variable is gone once sign_in returns
    // while the command stays registered.
    app_.commands().add<"google_sign_in">([services](App& app, StatePtr state, std::string address, std::string name) {
      return accounts::google_sign_in(app, std::move(state), std::move(address), std::move(name), services);
    });
    return call("google_sign_in", args);
  }

  FakeOAuthServer oauth_;
  RecordingSignIns sign_ins_;
  std::optional<FollowingBrowser> browser_;
};

TEST_F(GoogleSignIn, StoresAGoogleAccountWithItsRefreshTokenAndCachedAccessToken) {
  // Blanks and capitals in the input must not survive: the address is stored trimmed and in lower
  // case, the name trimmed. Settings, keyring entry and login hint below all use the same cleaned
  // address.
  auto answer = sign_in(Browser::Code, "ok", R"({"address":"  Me.Name@GMail.com ","displayName":" Me "})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"({"id":1,"address":"me.name@gmail.com","displayName":"Me","kind":"gmail","authServer":null})");
  EXPECT_EQ(
      text("SELECT settings FROM accounts WHERE id = 1"),
      R"({"imap":{"host":"imap.gmail.com","port":993,"security":"tls","username":"me.name@gmail.com"},)"
      R"("smtp":{"host":"smtp.gmail.com","port":465,"security":"tls","username":"me.name@gmail.com"},"oauth":true})");
  EXPECT_EQ(secret("me.name@gmail.com"), "refresh-1");
  auto cached = state_->access_token_cache.with([](auto& c) { return c.at(1); });
  EXPECT_EQ(cached.token, "access-1");
  EXPECT_EQ(cached.expires_at, 1'800'000'000 + 3600);
  EXPECT_TRUE(state_->imap_sessions.sessions.contains(1));
  EXPECT_TRUE(state_->sync_workers.with([](auto& w) { return w.contains(1); }));
  // page() joins the visit thread first, so the comparison sees the whole answer and not a page
  // still being received.
  EXPECT_EQ(browser_->page(), oauth::redirect_answer(oauth::kSignedInPage));
  EXPECT_TRUE(desktop_.events.empty());

  // The IMAP test signs in to Google with the new access token.
  ASSERT_EQ(sign_ins_.imap_calls.size(), 1u);
  EXPECT_EQ(sign_ins_.imap_calls[0].first.host, "imap.gmail.com");
  EXPECT_EQ(std::get<accounts::AccessToken>(sign_ins_.imap_calls[0].second).token, "access-1");

  // The consent address carries this sign-in's own values, and the code exchange repeats them.
  std::string url = browser_->opened_url();
  // A missing parameter becomes "?", which makes the comparison that uses it fail with a readable
  // value.
  auto value = [&](const char* name) { return oauth::redirect_query_value(url, name).value_or("?"); };
  // rfind with position 0 matches only at the start, which makes this a prefix test. The prefix
  // stops at the encoded colon because the port after it differs from run to run.
  EXPECT_EQ(url.rfind(oauth_.url("/auth?client_id=my-client.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), 0), 0u)
      << url;
  EXPECT_EQ(value("login_hint"), "me.name@gmail.com");
  ASSERT_EQ(oauth_.requests().size(), 1u);
  std::string exchange = oauth_.requests()[0];
  // The code has made a round trip: the browser sent 4%2F0Ab, which decodes to 4/0Ab, and the
  // exchange must encode the slash again.
  const std::string prefix = "POST /token/ok client_id=my-client.apps&client_secret=shh&code=4%2F0Ab&code_verifier=";
  ASSERT_EQ(exchange.rfind(prefix, 0), 0u) << exchange;
  // The verifier is taken as 64 characters, and the rest of the request is compared from there on.
  // The assertion on the prefix comes first so that this position is known to lie within the text.
  std::string verifier = exchange.substr(prefix.size(), 64);
  // This is the PKCE link between the two requests: the challenge in the consent address must be
  // derived from the verifier that the code exchange reveals later.
  EXPECT_EQ(oauth::pkce_challenge(verifier), value("code_challenge"));
  EXPECT_EQ(exchange.substr(prefix.size() + 64),
            "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                value("redirect_uri").substr(std::string("http://127.0.0.1:").size()));

  // The same address again, in other capitals, is refused before any browser opens.
  EXPECT_EQ(sign_in(Browser::Code, "ok", R"({"address":"ME.NAME@gmail.com","displayName":""})"),
            rejected("That account is already added."));
  // sign_in made a new browser for this attempt, so an empty address means open never got as far
  // as storing one.
  EXPECT_EQ(browser_->opened_url(), "");
}

TEST_F(GoogleSignIn, RefusalsLeaveNothingBehind) {
  struct Case {
    Browser browser;
    std::string token_mode;
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases{
      {Browser::Code, "ok", "no-at-sign", "Enter your full Gmail address."},
      {Browser::CannotOpen, "ok", "a@gmail.com", "Could not open the browser: no default browser"},
      {Browser::WrongState, "ok", "a@gmail.com", "The sign-in answer did not match this request."},
      {Browser::Error, "ok", "a@gmail.com", "Google sign-in was not completed: access_denied"},
      {Browser::Code, "refuse", "a@gmail.com",
       R"(Google refused the sign-in (401 Unauthorized): {"error": "invalid_grant"})"},
      {Browser::Code, "no-refresh", "a@gmail.com",
       "Google did not return a refresh token. Remove Larkpost under \"Third-party access\" in your Google account "
       "and try again."},
  };
  // An answer for another request does not end the wait: its text is the failure once the wait is over.
  for (const auto& c : cases) {
    // One second instead of the default 300 keeps the WrongState case short, because that one runs
    // until the wait is over.
    EXPECT_EQ(sign_in(c.browser, c.token_mode, R"({"address":")" + c.address + R"(","displayName":""})",
                      std::chrono::seconds(1)),
              rejected(c.error));
    // In the two cases left out, no visit to the listener is made, so there is no page to compare.
    if (c.browser != Browser::CannotOpen && c.address.find('@') != std::string::npos) {
      EXPECT_EQ(browser_->page(), oauth::redirect_answer(oauth::kSignInFailedPage)) << c.error;
    }
  }
  // A refresh token is asked for, but none came: no IMAP test was made.
  EXPECT_TRUE(sign_ins_.imap_calls.empty());

  // Here the tokens do arrive and the failure comes one step later. The failure page expected
  // below shows that the browser gets its answer only after the IMAP check has ended.
  sign_ins_.imap_refusal = "The server did not accept the Google sign-in: [AUTHENTICATIONFAILED] Invalid credentials";
  EXPECT_EQ(sign_in(Browser::Code, "ok", R"({"address":"a@gmail.com","displayName":""})"),
            rejected(*sign_ins_.imap_refusal));
  EXPECT_EQ(browser_->page(), oauth::redirect_answer(oauth::kSignInFailedPage));

  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(secret("a@gmail.com"), std::nullopt);
}

TEST_F(GoogleSignIn, AClientIdIsNeededBeforeAnyListenerOpens) {
  {
    // The inner block gives the database handle back before the command runs, which has to read
    // this setting. A lone tab counts as no id at all.
    auto db = state_->db.lock();
    ASSERT_TRUE(db::write_setting(*db, "google_client_id", "\t"));
  }
  EXPECT_EQ(sign_in(Browser::Code, "ok", R"({"address":"a@gmail.com","displayName":""})"),
            rejected("Enter your Google client ID in Settings, under Accounts, first."));
  EXPECT_EQ(browser_->opened_url(), "");
}

TEST_F(GoogleSignIn, ABrowserThatNeverComesBackTimesOutAndFreesThePort) {
  EXPECT_EQ(sign_in(Browser::Never, "ok", R"({"address":"a@gmail.com","displayName":""})", std::chrono::seconds(1)),
            rejected("Sign-in timed out. Try again."));
  std::string redirect = oauth::redirect_query_value(browser_->opened_url(), "redirect_uri").value();
  // The port is read from the address the browser was given, since nothing else tells the test
  // which one the listener took.
  auto port = static_cast<unsigned short>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  asio::error_code refused;
  // A refused connection means that nobody listens on the port any more, so the listener was
  // closed when the wait ran out. The error_code overload reports this without throwing.
  probe.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
  EXPECT_EQ(refused, asio::error::connection_refused);
}

}  // namespace
}  // namespace larkpost::testing
