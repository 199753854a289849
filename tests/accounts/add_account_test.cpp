// Adding a password account against a real Dovecot and a real SMTP server on 127.0.0.1: stored
// only after both servers accepted the sign-in.
#include "account_fixture.h"
#include "accounts/server_checks.h"
#include "app/sync_workers.h"
#include "imap/session.h"
#include "peers.h"

#include <asio/ip/tcp.hpp>

namespace larkpost::testing {
namespace {

// The two server processes are started once and shared by the whole suite, while the database,
// keyring and app are new for each test. That is why the first account stored in a test has id 1.
class AddAccount : public AccountFixture {
 protected:
  static void SetUpTestSuite() {
    // Dovecot must start first: password() reads its info, and the outgoing server is given
    // alice's password from there.
    dovecot_ = new HelperProcess(std::filesystem::path(LARKPOST_TESTS_DIR) / "imap" / "dovecot_server.py");
    // The outgoing server shares alice's password with the incoming one.
    smtp_ = new HelperProcess(std::filesystem::path(LARKPOST_TESTS_DIR) / "accounts" / "data" / "smtp_peer.py",
                              {"alice", password("alice")});
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete smtp_;
  }

  static std::string password(const char* user) { return dovecot_->info()["users"][user].get<std::string>(); }
  static std::string server(const std::string& host, uint16_t port, const std::string& security,
                            const std::string& user) {
    // nlohmann::json writes keys in alphabetical order, which here is also the order of the stored
    // settings: host, port, security, username. The tests rely on this when they compare stored
    // text with imap() and smtp().
    return nlohmann::json{{"host", host}, {"port", port}, {"security", security}, {"username", user}}.dump();
  }
  static std::string imap(const std::string& host = "localhost", const std::string& user = "alice") {
    return server(host, dovecot_->info()["tls"].get<uint16_t>(), "tls", user);
  }
  static std::string smtp(const std::string& security = "starttls", const std::string& host = "localhost") {
    return server(host, smtp_->info()["starttls"].get<uint16_t>(), security, "alice");
  }
  // `imap` and `smtp` are put in as raw JSON, so "null" stands for no server; the other values are
  // escaped. The default name has spaces around it so that trimming is tested too.
  static std::string new_account(const std::string& address, const std::string& password, const std::string& imap,
                                 const std::string& smtp, const std::string& name = " Alice ") {
    return R"({"account":{"address":)" + nlohmann::json(address).dump() + R"(,"displayName":)" +
           nlohmann::json(name).dump() + R"(,"password":)" + nlohmann::json(password).dump() + R"(,"imap":)" + imap +
           R"(,"smtp":)" + smtp + "}}";
  }

  Answer add(const std::string& args) {
    // Both test servers' authorities are trusted besides the built-in ones.
    auto trust = net::TlsTrust(read_file(dovecot_->info()["ca"].get<std::string>()) +
                               read_file(smtp_->info()["ca"].get<std::string>()));
    // Registers add_account with services that accept the test servers' certificates, then calls
    // it through the dispatcher, so argument parsing and the answer's JSON are tested as well.
    app_.commands().add<"add_account">(
        [services = accounts::account_services(trust)](App& app, StatePtr state, ipc::NewAccount account) {
          return accounts::add_account(app, std::move(state), std::move(account), services);
        });
    return call("add_account", args);
  }
  // Both places count: a password left in the keyring without a row would be as wrong as a row
  // without a password.
  void expect_nothing_stored(const std::string& address) {
    EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE address = '" + address + "'"), 0);
    EXPECT_EQ(secret(address), std::nullopt);
  }

  static inline HelperProcess* dovecot_ = nullptr;
  static inline HelperProcess* smtp_ = nullptr;
};

// The address is trimmed and put in lower case, and the same form names the password in the
// keyring. The name is trimmed as well.
TEST_F(AddAccount, StoresTheAccountOnlyAfterBothServersAcceptedTheSignIn) {
  EXPECT_EQ(
      add(new_account("  Alice@Example.ORG ", password("alice"), imap(), smtp())),
      resolved(R"({"id":1,"address":"alice@example.org","displayName":"Alice","kind":"imap","authServer":null})"));
  EXPECT_EQ(text("SELECT settings FROM accounts WHERE id = 1"),
            R"({"imap":)" + imap() + R"(,"smtp":)" + smtp() + R"(,"oauth":false})");
  EXPECT_EQ(secret("alice@example.org"), password("alice"));
  // The tested session waits in the pool, logged in, and the account's loop is registered.
  auto worker = find_account_worker(*state_, 1);
  ASSERT_NE(worker, nullptr);
  auto session = worker->idle_session.session;
  ASSERT_NE(session, nullptr);
  // Selecting a mailbox needs a signed-in connection, so this shows that the pooled session can be
  // used without a new login.
  auto inbox = run_task(runtime_, session->select("INBOX"));
  EXPECT_TRUE(inbox.ok()) << inbox.error();
  EXPECT_TRUE(desktop_.events.empty());

  // The same address again, in other capitals, is refused before any server is contacted.
  EXPECT_EQ(add(new_account("ALICE@example.org", password("alice"), imap("mail.invalid"), "null")),
            rejected("That account is already added."));
}

// The outgoing server knows only alice, so bob can be added only if that server is left alone. An
// empty name is accepted and stored empty.
TEST_F(AddAccount, WithoutAnOutgoingServerOnlyTheIncomingSignInIsTested) {
  EXPECT_EQ(add(new_account("bob@example.org", password("bob"), imap("localhost", "bob"), "null", "")),
            resolved(R"({"id":1,"address":"bob@example.org","displayName":"","kind":"imap","authServer":null})"));
  EXPECT_EQ(text("SELECT settings FROM accounts WHERE id = 1"),
            R"({"imap":)" + imap("localhost", "bob") + R"(,"smtp":null,"oauth":false})");
}

// The refusals come from different stages: incoming sign-in, outgoing sign-in, connection,
// encryption rule and keyring. The checks at the end cover them all, since a single row, password
// or worker left by one of them would show there.
TEST_F(AddAccount, EachRefusalComesOutWithItsOwnTextAndStoresNothing) {
  auto wrong_password = add(new_account("alice@example.org", "not it", imap(), smtp()));
  ASSERT_FALSE(wrong_password.ok);
  EXPECT_TRUE(
      wrong_password.text.starts_with("The server did not accept the sign-in: no response: "))
      << wrong_password.text;
  // The server's answer is quoted to the user, so the password must not appear in it.
  EXPECT_EQ(wrong_password.text.find("not it"), std::string::npos);

  // Bob's incoming server accepts him; the outgoing server does not know his password.
  auto smtp_refused = add(new_account("bob@example.org", password("bob"), imap("localhost", "bob"), smtp()));
  ASSERT_FALSE(smtp_refused.ok);
  EXPECT_TRUE(smtp_refused.text.starts_with("The outgoing server did not accept the sign-in: ")) << smtp_refused.text;
  EXPECT_EQ(smtp_refused.text.find(password("bob")), std::string::npos);

  // An outgoing server that nobody answers on.
  uint16_t closed_port = [] {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor is closed when the lambda returns,
    // so nothing listens there when the account is added.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
  }();
  auto unreachable = add(
      new_account("alice@example.org", password("alice"), imap(), server("127.0.0.1", closed_port, "none", "alice")));
  ASSERT_FALSE(unreachable.ok);
  // No sign-in was refused: the sentence names the server and what went wrong, the detail after it.
  EXPECT_TRUE(unreachable.text.starts_with("Larkpost could not talk with the outgoing server 127.0.0.1: Connection error: "))
      << unreachable.text;

  const std::string plain_text_refusal =
      " only with encryption. \"None (not secure)\" is for a test server on this computer.";
  EXPECT_EQ(add(new_account("alice@example.org", password("alice"), server("mail.example.org", 143, "none", "alice"),
                            smtp())),
            rejected("Larkpost connects to mail.example.org" + plain_text_refusal));
  // The space after the host name is deliberate: the sentence must show the name trimmed.
  EXPECT_EQ(add(new_account("alice@example.org", password("alice"), imap(), smtp("none", "smtp.example.org "))),
            rejected("Larkpost connects to smtp.example.org" + plain_text_refusal));

  // Both servers accept this sign-in, so the attempt fails only when the password is saved, and no
  // account row may remain.
  keyring_.fail_with("The keyring is locked");
  EXPECT_EQ(add(new_account("alice@example.org", password("alice"), imap(), smtp())),
            rejected("Could not save the password in the system keyring: The keyring is locked"));
  // The keyring must work again before the checks below: secret() answers nothing for a failed
  // read too, so they would pass without proving anything.
  keyring_.fail_with(std::nullopt);

  expect_nothing_stored("alice@example.org");
  expect_nothing_stored("bob@example.org");
  EXPECT_TRUE(state_->sync_workers.with([](auto& w) { return w.empty(); }));
}

// Each input has a later problem as well, which pins the order of the checks: address form, then
// duplicate, then incoming server. The name mail.invalid cannot resolve, so an attempt to reach it
// would give another text.
TEST_F(AddAccount, AddressAndIncomingServerAreCheckedBeforeAnyNetworkContact) {
  account("taken@x.org");
  EXPECT_EQ(add(new_account(" no-at-sign ", "p", imap("mail.invalid"), "null")),
            rejected("Enter a full email address."));
  // This one has no incoming server either, but the duplicate is reported first; it is found
  // although the capitals differ.
  EXPECT_EQ(add(new_account("Taken@X.org", "p", "null", "null")), rejected("That account is already added."));
  EXPECT_EQ(add(new_account("new@x.org", "p", "null", "null")), rejected("Enter the incoming mail server."));
}

}  // namespace
}  // namespace larkpost::testing
