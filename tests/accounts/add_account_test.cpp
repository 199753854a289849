// Adding a password account: stored only after its servers accepted the sign-in.
#include "account_fixture.h"
#include "sign_in_doubles.h"

namespace larkpost::testing {
namespace {

std::string new_account(const std::string& address, const std::string& imap_host, bool with_smtp = true,
                        const std::string& name = " Me ") {
  std::string imap = R"({"host":")" + imap_host + R"(","port":993,"security":"tls","username":"me-in"})";
  std::string smtp = with_smtp ? R"({"host":"smtp.x.org","port":465,"security":"tls","username":"me-out"})" : "null";
  return R"({"account":{"address":")" + address + R"(","displayName":")" + name + R"(","password":" p@ss ","imap":)" +
         imap + R"(,"smtp":)" + smtp + "}}";
}

class AddAccount : public AccountFixture {
 protected:
  Answer add(const std::string& args) {
    BodyOverride slot(command_bodies().add_account,
                      [services = sign_ins_.services()](App& app, StatePtr state, ipc::NewAccount account) {
                        return accounts::add_account(app, std::move(state), std::move(account), services);
                      });
    return call("add_account", args);
  }

  RecordingSignIns sign_ins_;
};

TEST_F(AddAccount, StoresTheAccountAfterBothSignInsWithItsSessionAndLoop) {
  EXPECT_EQ(add(new_account("  Me@X.org ", "imap.x.org")),
            resolved(R"({"id":1,"address":"me@x.org","displayName":"Me","kind":"imap","authServer":null})"));
  EXPECT_EQ(text("SELECT settings FROM accounts WHERE id = 1"),
            R"({"imap":{"host":"imap.x.org","port":993,"security":"tls","username":"me-in"},)"
            R"("smtp":{"host":"smtp.x.org","port":465,"security":"tls","username":"me-out"},"oauth":false})");
  EXPECT_EQ(secret("me@x.org"), " p@ss ");
  EXPECT_TRUE(state_->imap_sessions.sessions.contains(1));
  EXPECT_TRUE(state_->sync_workers.with([](auto& w) { return w.contains(1); }));
  ASSERT_EQ(sign_ins_.imap_calls.size(), 1u);
  EXPECT_EQ(sign_ins_.imap_calls[0].first.username, "me-in");
  EXPECT_EQ(std::get<accounts::Password>(sign_ins_.imap_calls[0].second).text, " p@ss ");
  ASSERT_EQ(sign_ins_.smtp_calls.size(), 1u);
  EXPECT_EQ(sign_ins_.smtp_calls[0].first.username, "me-out");
  EXPECT_TRUE(desktop_.events.empty());

  // The same address in other capitals is refused before any server is contacted.
  EXPECT_EQ(add(new_account("ME@x.ORG", "imap.x.org")), rejected("That account is already added."));
  EXPECT_EQ(sign_ins_.imap_calls.size(), 1u);
}

TEST_F(AddAccount, GooglesImapServerMakesAGmailPasswordAccountAndNoOutgoingServerIsSkipped) {
  EXPECT_EQ(add(new_account("me@gmail.com", " IMAP.GMAIL.com ", false, "")),
            resolved(R"({"id":1,"address":"me@gmail.com","displayName":"","kind":"gmail","authServer":null})"));
  EXPECT_EQ(text("SELECT settings FROM accounts WHERE id = 1"),
            R"({"imap":{"host":" IMAP.GMAIL.com ","port":993,"security":"tls","username":"me-in"},"smtp":null,"oauth":false})");
  EXPECT_TRUE(sign_ins_.smtp_calls.empty());
}

TEST_F(AddAccount, RefusalsComeInOrderAndLeaveNoAccount) {
  account("taken@x.org");
  EXPECT_EQ(add(new_account(" no-at-sign ", "imap.x.org")), rejected("Enter a full email address."));
  EXPECT_EQ(add(R"({"account":{"address":"Taken@x.org","displayName":"","password":"p","imap":null,"smtp":null}})"),
            rejected("That account is already added."));
  EXPECT_EQ(add(R"({"account":{"address":"new@x.org","displayName":"","password":"p","imap":null,"smtp":null}})"),
            rejected("Enter the incoming mail server."));
  EXPECT_TRUE(sign_ins_.imap_calls.empty());

  sign_ins_.imap_refusal = "The server did not accept the sign-in: [AUTHENTICATIONFAILED] Authentication failed.";
  EXPECT_EQ(add(new_account("new@x.org", "imap.x.org")), rejected(*sign_ins_.imap_refusal));
  EXPECT_TRUE(sign_ins_.smtp_calls.empty());

  sign_ins_.imap_refusal.reset();
  sign_ins_.smtp_refusal = "The outgoing server did not accept the sign-in: 535 5.7.8 Authentication credentials invalid";
  EXPECT_EQ(add(new_account("new@x.org", "imap.x.org")), rejected(*sign_ins_.smtp_refusal));

  sign_ins_.smtp_refusal.reset();
  keyring_.fail_with("The keyring is locked");
  EXPECT_EQ(add(new_account("new@x.org", "imap.x.org")),
            rejected("Could not save the password in the system keyring: The keyring is locked"));
  keyring_.fail_with(std::nullopt);

  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(secret("new@x.org"), std::nullopt);
  EXPECT_TRUE(state_->imap_sessions.sessions.empty());
}

}  // namespace
}  // namespace larkpost::testing
