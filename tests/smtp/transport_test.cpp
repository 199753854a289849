/*
 * Runs the SMTP client end to end over local sockets and checks which replies, errors and error
 * kinds come back. Two sorts of peer answer it: a ScriptedServer plays a fixed exchange line by
 * line, for replies a real server seldom gives, and a Python helper process does real TLS, sign-in
 * and delivery, spooling what it accepts as numbered JSON files. A test builds a transport, hands
 * it to send_message or test_sign_in, and waits on the fixture's own runtime for the result. The
 * expected texts are exact, so rewording an error in the client breaks tests here.
 */
#include "smtp/transport.h"
#include "net/base64.h"
#include "peers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace larkpost::smtp {
namespace {

using testing::C;
using testing::S;
using testing::ScriptedServer;

// The last line starts with a dot, which SMTP needs doubled on the wire, so comparing this text
// with the delivered data covers dot-stuffing. It is pure ASCII, so it can go to servers that do
// not announce 8BITMIME.
const std::string kMessage =
    "From: alice@example.com\r\nTo: bob@example.com\r\nSubject: Hi\r\n\r\nLine one\r\n.hidden dot line\r\n";

class Smtp : public ::testing::Test {
 protected:
  // Waits for the task on runtime_ and returns its result, which lets the tests read as plain
  // sequential code.
  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run_task(runtime_, std::move(task));
  }
  // Sends one message from alice to bob, so a script that gets past sign-in has to expect those
  // two addresses. The host has to be this computer, because unencrypted transports to other hosts
  // are refused.
  Result<std::string> send_scripted(const ScriptedServer& server, const net::LoginSecret& secret,
                                    std::string_view message = kMessage,
                                    std::chrono::seconds reply_limit = kReplyLimit) {
    auto t = smtp_transport({"127.0.0.1", server.port(), net::Security::None, "alice"}, secret);
    // The reply after the message data has a limit of its own. Both are set, so a script may go
    // silent at either stage and the test still ends after reply_limit.
    t->reply_limit = reply_limit;
    t->data_end_reply_limit = reply_limit;
    return run(send_message(*t, {"alice@example.com", {"bob@example.com"}}, message));
  }

  Runtime runtime_{2};
};

// Starts a fresh helper for each test, so the numbering of delivered messages begins at 1 again in
// each.
class SmtpServer : public Smtp {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testing::HelperProcess>(std::filesystem::path(LARKPOST_TEST_DIR) / "smtp_server.py");
  }
  // The helper picks its ports and reports them by name in info(), as it does the path of its CA
  // certificate. With with_ca false the transport gets the default trust, which does not know that
  // CA. The default password is the one the helper accepts.
  SmtpTransport transport(net::Security security, const char* port_name, std::string password = "s3cret",
                          bool with_ca = true) {
    net::ServerSettings settings{"localhost", server_->info()[port_name].get<uint16_t>(), security, "alice"};
    auto trust =
        with_ca ? net::TlsTrust(testing::read_file(server_->info()["ca"].get<std::string>())) : net::TlsTrust();
    auto t = smtp_transport(settings, net::Password{std::move(password)}, trust);
    EXPECT_TRUE(t.ok());
    return *t;
  }
  // Reads the n-th message the helper accepted. A missing file gives a null JSON value instead of
  // a failure, so a test can also assert that nothing was delivered.
  nlohmann::json delivered(int n) {
    auto path = std::filesystem::path(server_->info()["spool"].get<std::string>()) / (std::to_string(n) + ".json");
    return std::filesystem::exists(path) ? nlohmann::json::parse(testing::read_file(path)) : nlohmann::json();
  }
  std::unique_ptr<testing::HelperProcess> server_;
};

TEST_F(SmtpServer, DeliversOverStarttlsAndImplicitTls) {
  Envelope envelope{"alice@example.com", {"bob@example.com", "carol@example.com"}};
  // Counts across both rounds, as one helper serves them: the STARTTLS message is number 1, the
  // implicit TLS one number 2.
  int n = 0;
  for (auto [security, port] : {std::pair{net::Security::Starttls, "starttls"}, std::pair{net::Security::Tls, "tls"}}) {
    auto reply = run(send_message(transport(security, port), envelope, kMessage));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_NE(reply->find("Message accepted for delivery"), std::string::npos);
    auto got = delivered(++n);
    EXPECT_EQ(got["from"], "alice@example.com");
    EXPECT_EQ(got["to"], nlohmann::json({"bob@example.com", "carol@example.com"}));
    EXPECT_EQ(got["login"], "alice");
    EXPECT_EQ(got["data"], kMessage);  // the dot-stuffing is undone by the server
  }
  // The result has two layers: ok() says that the sign-in succeeded, and the bool inside says
  // whether the server also answered well afterwards. ClientRefusals has the case where the two
  // differ.
  auto answered = run(test_sign_in(transport(net::Security::Starttls, "starttls")));
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(*answered);
}

TEST_F(SmtpServer, RefusalsGiveTheServersReplies) {
  // A refused sign-in gets the kind Auth although 535 is a 5xx code, which would otherwise make it
  // Permanent.
  auto login = run(test_sign_in(transport(net::Security::Tls, "tls", "wrong")));
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error(), "permanent error (535): 5.7.8 Authentication credentials invalid");
  EXPECT_EQ(login.kind(), ErrorKind::Auth);

  // One refused recipient fails the whole send: bob comes first in the list, yet nothing is
  // spooled for him either.
  auto recipient = run(send_message(transport(net::Security::Starttls, "starttls"),
                                    {"alice@example.com", {"bob@example.com", "nobody@example.com"}}, kMessage));
  ASSERT_FALSE(recipient.ok());
  EXPECT_EQ(recipient.error(), "permanent error (550): 5.1.1 No such user here");
  EXPECT_EQ(recipient.kind(), ErrorKind::Permanent);
  EXPECT_TRUE(delivered(1).is_null());

  // The password is right this time, so the failure comes from the certificate check alone. It
  // counts as Permanent, unlike the network errors below, which are Transient.
  auto unknown_ca = run(test_sign_in(transport(net::Security::Tls, "tls", "s3cret", false)));
  ASSERT_FALSE(unknown_ca.ok());
  EXPECT_TRUE(unknown_ca.error().starts_with("tls error: certificate verify failed")) << unknown_ca.error();
  EXPECT_EQ(unknown_ca.kind(), ErrorKind::Permanent);
}

TEST_F(SmtpServer, PlainTextToThisComputer) {
  auto reply =
      run(send_message(transport(net::Security::None, "plain"), {"a@example.com", {"b@example.com"}}, kMessage));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The STARTTLS port offers sign-in only after the upgrade, which the plain mode never makes.
  auto refused = run(test_sign_in(transport(net::Security::None, "starttls")));
  EXPECT_EQ(refused.error(), "internal client error: No compatible authentication mechanism was found");
}

// Checks the settings alone; no task is run, so the host names need not exist.
TEST_F(Smtp, BuildingTheTransport) {
  // Spaces around the name, letter case and the brackets of an IPv6 address must not keep a
  // loopback host from being recognised as this computer.
  for (const char* host : {"localhost", "127.0.0.1", "[::1]", "  LocalHost "})
    EXPECT_TRUE(smtp_transport({host, 25, net::Security::None, "u"}, net::Password{"p"}).ok()) << host;
  auto remote = smtp_transport({" mail.example.com ", 25, net::Security::None, "u"}, net::Password{"p"});
  EXPECT_EQ(remote.error(),
            "Larkpost connects to mail.example.com only with encryption. \"None (not secure)\" is for "
            "a test server on this computer.");
  EXPECT_EQ(smtp_transport({"bad host", 465, net::Security::Tls, "u"}, net::Password{"p"}).error(), "invalid dns name");
  // The security setting decides the TLS mode, not the port: 587 with Tls stays implicit, and 465
  // with Starttls below stays STARTTLS.
  auto tls587 = smtp_transport({"smtp.example.com", 587, net::Security::Tls, "u"}, net::Password{"p"});
  EXPECT_EQ(tls587->port, 587);
  EXPECT_EQ(tls587->tls, TlsMode::Implicit);
  // The order is the order of preference. An access token gets XOAUTH2 alone, so it cannot end up
  // being sent as a password.
  EXPECT_EQ(tls587->mechanisms, (std::vector<Mechanism>{Mechanism::Plain, Mechanism::Login}));
  auto token = smtp_transport({"smtp.example.com", 465, net::Security::Starttls, "u"}, net::AccessToken{"t"});
  EXPECT_EQ(token->tls, TlsMode::Starttls);
  EXPECT_EQ(token->mechanisms, std::vector<Mechanism>{Mechanism::Xoauth2});
}

// Plays the server up to the end of its EHLO reply. auth_line closes that reply, so it must start
// with "250 " and a space; with "250-" the client would wait for a further line.
std::vector<testing::ScriptStep> greeting(const std::string& auth_line) {
  return {S("220 scripted ESMTP"), C("EHLO localhost"), S("250-scripted"), S(auth_line)};
}

TEST_F(Smtp, MechanismChoice) {
  std::string login_user = net::base64_encode("alice"), login_pass = net::base64_encode("pw");
  auto login_only = greeting("250 AUTH LOGIN");
  // With LOGIN the user name and the password go out as two separate base64 lines, each after a
  // 334 from the server. The script stops at 354, so the wait that runs out is the one after the
  // message data.
  login_only.insert(login_only.end(), {C("AUTH LOGIN"), S("334 VXNlcm5hbWU6"), C(login_user), S("334 UGFzc3dvcmQ6"),
                                       C(login_pass), S("235 ok"), C("MAIL FROM:<alice@example.com>"), S("250 ok"),
                                       C("RCPT TO:<bob@example.com>"), S("250 ok"), C("DATA"), S("354 go")});
  ScriptedServer login(login_only);
  // The server never confirms the data; a short reply limit ends the wait.
  auto sent = send_scripted(login, net::Password{"pw"}, kMessage, std::chrono::seconds(1));
  EXPECT_EQ(login.mismatch(), "");
  EXPECT_EQ(sent.error(), "network error: the server sent nothing for 1 seconds");
  EXPECT_EQ(sent.kind(), ErrorKind::Transient);

  // The server offers a mechanism, but not one the client has for a password. The client then says
  // QUIT without having sent any credentials.
  auto cram_only = greeting("250 AUTH CRAM-MD5");
  cram_only.insert(cram_only.end(), {C("QUIT"), S("221 bye")});
  ScriptedServer none(cram_only);
  EXPECT_EQ(send_scripted(none, net::Password{"pw"}).error(),
            "internal client error: No compatible authentication mechanism was found");

  // PLAIN and LOGIN are on offer too, and the token still has to go by XOAUTH2. The 334 is not yet
  // the verdict: the client must answer it with a line before the server sends its 535, and that
  // 535 is the error to report.
  auto xoauth2 = greeting("250 AUTH PLAIN LOGIN XOAUTH2");
  xoauth2.insert(xoauth2.end(), {C("AUTH XOAUTH2 " + net::base64_encode(net::xoauth2_text("alice", "tok"))),
                                 S("334 eyJzdGF0dXMiOiI0MDEifQ=="), C(""),
                                 S("535 5.7.8 Username and Password not accepted"), C("QUIT"), S("221 bye")});
  ScriptedServer google(xoauth2);
  auto refused = send_scripted(google, net::AccessToken{"tok"});
  EXPECT_EQ(refused.error(), "permanent error (535): 5.7.8 Username and Password not accepted");
  EXPECT_EQ(refused.kind(), ErrorKind::Auth);
  EXPECT_EQ(google.mismatch(), "");
}

// The reply code, not the reply text, decides whether the outbox tries again: 4xx later, 5xx
// never, and a refused sign-in asks for the credentials.
TEST_F(Smtp, FailureKinds) {
  // Puts the steps of a case behind a complete greeting that offers PLAIN. Expected client lines
  // match by their beginning, so "AUTH PLAIN" also accepts the credentials that follow it.
  auto after_greeting = [](std::vector<testing::ScriptStep> rest) {
    auto script = greeting("250 AUTH PLAIN");
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
  };
  struct Case {
    std::vector<testing::ScriptStep> script;
    std::string text;
    ErrorKind kind;
  };
  // Ordered by how far the exchange gets, from the greeting to MAIL and RCPT. A dropped connection
  // is Transient like a 4xx, while an unreadable line or a valid code in the wrong place, such as
  // 354 after EHLO, is Protocol. Where the connection is still usable, the script expects the
  // client to say QUIT.
  std::vector<Case> cases = {
      {{S("421 4.3.2 busy")}, "transient error (421): 4.3.2 busy", ErrorKind::Transient},
      {{S("554 no service here")}, "permanent error (554): no service here", ErrorKind::Permanent},
      {{S("220 hi"), C("EHLO"), testing::Close()},
       "network error: the server closed the connection",
       ErrorKind::Transient},
      {{S("220 hi"), C("EHLO"), S("hello there")},
       "response error: unreadable reply \"hello there\"",
       ErrorKind::Protocol},
      {{S("220 hi"), C("EHLO"), S("354 what"), C("QUIT"), S("221 bye")},
       "response error: unexpected reply 354 what",
       ErrorKind::Protocol},
      {after_greeting({C("AUTH PLAIN"), S("454 4.7.0 try later"), C("QUIT"), S("221 bye")}),
       "transient error (454): 4.7.0 try later", ErrorKind::Transient},
      {after_greeting({C("AUTH PLAIN"), S("235 ok"), C("MAIL FROM"), S("250 ok"), C("RCPT TO"),
                       S("451 4.3.0 greylisted"), C("QUIT"), S("221 bye")}),
       "transient error (451): 4.3.0 greylisted", ErrorKind::Transient},
      {after_greeting({C("AUTH PLAIN"), S("235 ok"), C("MAIL FROM"), S("552 5.3.4 too big"), C("QUIT"), S("221 bye")}),
       "permanent error (552): 5.3.4 too big", ErrorKind::Permanent},
  };
  for (auto& c : cases) {
    ScriptedServer server(c.script);
    auto sent = send_scripted(server, net::Password{"pw"});
    ASSERT_FALSE(sent.ok()) << c.text;
    EXPECT_EQ(sent.error(), c.text);
    EXPECT_EQ(sent.kind(), c.kind) << c.text;
  }
}

TEST_F(Smtp, ClientRefusals) {
  // The EHLO reply lists no 8BITMIME, and the subject's "é" is two bytes above 127. The client
  // finds this out after signing in and gives up before MAIL FROM.
  auto no_8bit = greeting("250 AUTH PLAIN");
  no_8bit.insert(no_8bit.end(), {C("AUTH PLAIN"), S("235 ok"), C("QUIT"), S("221 bye")});
  ScriptedServer server(no_8bit);
  EXPECT_EQ(send_scripted(server, net::Password{"pw"}, "Subject: caf\xc3\xa9\r\n\r\nx\r\n").error(),
            "internal client error: Message contains non-ascii chars but server does not support 8BITMIME");
  EXPECT_EQ(server.mismatch(), "");  // nothing after AUTH but QUIT

  // With Starttls chosen and not offered, the client must quit instead of going on in plain text;
  // the script has no AUTH step.
  ScriptedServer starttls({S("220 scripted"), C("EHLO localhost"), S("250 scripted"), C("QUIT"), S("221 bye")});
  auto t = smtp_transport({"localhost", starttls.port(), net::Security::Starttls, "alice"}, net::Password{"pw"});
  EXPECT_EQ(run(test_sign_in(*t)).error(), "internal client error: STARTTLS is not supported on this server");

  // The sign-in succeeds and the NOOP after it gets a 421. That is no error of the sign-in test:
  // the result is ok and carries false.
  auto silent = greeting("250 AUTH PLAIN");
  silent.insert(silent.end(), {C("AUTH PLAIN"), S("235 ok"), C("NOOP"), S("421 closing"), C("QUIT"), S("221 bye")});
  ScriptedServer unanswered(silent);
  auto u = smtp_transport({"localhost", unanswered.port(), net::Security::None, "alice"}, net::Password{"pw"});
  auto tested = run(test_sign_in(*u));
  ASSERT_TRUE(tested.ok()) << tested.error();
  EXPECT_FALSE(*tested);

  // The sender address carries a line break and a second RCPT command. It is refused at its first
  // forbidden character, the '>', so no part of it goes out as a command.
  auto injected = greeting("250 AUTH PLAIN");
  injected.insert(injected.end(), {C("AUTH PLAIN"), S("235 ok"), C("QUIT"), S("221 bye")});
  ScriptedServer injection(injected);
  auto tt = smtp_transport({"127.0.0.1", injection.port(), net::Security::None, "alice"}, net::Password{"pw"});
  auto refused = run(send_message(*tt, {"a@example.com>\r\nRCPT TO:<x@example.com", {"b@example.com"}}, kMessage));
  EXPECT_EQ(refused.error(), "internal client error: invalid character in input: '>'");
  EXPECT_EQ(refused.kind(), ErrorKind::Permanent);
}

}  // namespace
}  // namespace larkpost::smtp
