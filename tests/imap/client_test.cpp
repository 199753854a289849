// The IMAP client against a scripted server: the failure texts and other servers' quirks.
#include "imap/session.h"
#include "net/base64.h"
#include "peers.h"

#include <gtest/gtest.h>

namespace larkpost::imap {
namespace {

using testing::C;
using testing::Close;
using testing::Pause;
using testing::Raw;
using testing::S;
using testing::ScriptedServer;

const std::string kToken = "ya29.token";
// This is the exact line the client has to send for user alice and this token; the scripts below
// match against it.
const std::string kXoauth2Line = net::base64_encode(net::xoauth2_text("alice", kToken));

class ImapScripted : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    // The call hands back the task's result itself, so a test reads as plain sequential code, and
    // its locals outlive the coroutine that refers to them.
    return testing::run_task(runtime_, std::move(task));
  }
  Result<SessionPtr> connect(const ScriptedServer& server, net::LoginSecret secret = net::Password{"secret"}) {
    // The scripted server speaks plain text, which the client accepts here because the address is
    // this computer's own.
    return run(connect_imap({"127.0.0.1", server.port(), net::Security::None, "alice"}, std::move(secret)));
  }
  // A session signed in on a server that then plays `rest`.
  static std::vector<testing::ScriptStep> signed_in(std::vector<testing::ScriptStep> rest) {
    // The sign-in uses up tag A1, so the steps a test passes in start at A2.
    std::vector<testing::ScriptStep> script = {S("* OK ready"), C("A1 LOGIN"), S("A1 OK signed in")};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
  }

  // As a fixture member, the runtime outlives the sessions and servers that are locals of a test
  // body.
  Runtime runtime_{2};
};

// The text is for the user; the kind decides whether the account is tried again later or the
// user is asked to sign in again.
TEST_F(ImapScripted, ConnectionFailures) {
  struct Case {
    std::vector<testing::ScriptStep> script;
    std::string text;
    ErrorKind kind;
  };
  // Losing the connection before a greeting gives no sign-in prefix, because no sign-in had begun.
  // A BYE greeting does not stop the client from sending LOGIN. NO and BAD both count as Auth
  // whatever the bracketed code says, and the code is left out of the text. A connection lost
  // during LOGIN stays Transient, and an unknown completion word is a Protocol error.
  std::vector<Case> cases = {
      {{Close()}, "The server closed the connection.", ErrorKind::Transient},
      {{S("* BYE too busy"), C("A1 LOGIN"), S("A1 NO [UNAVAILABLE] go away")},
       "The server did not accept the sign-in: no response: go away",
       ErrorKind::Auth},
      {{S("* OK ready"), C("A1 LOGIN"), S("A1 NO [AUTHENTICATIONFAILED] wrong")},
       "The server did not accept the sign-in: no response: wrong",
       ErrorKind::Auth},
      {{S("* OK ready"), C("A1 LOGIN"), S("A1 NO wrong")},
       "The server did not accept the sign-in: no response: wrong",
       ErrorKind::Auth},
      {{S("* OK ready"), C("A1 LOGIN"), S("A1 BAD what?")},
       "The server did not accept the sign-in: bad response: what?",
       ErrorKind::Auth},
      {{S("* OK ready"), C("A1 LOGIN"), Close()},
       "The server did not accept the sign-in: connection lost",
       ErrorKind::Transient},
      {{S("* OK ready"), C("A1 LOGIN"), S("A1 MAYBE")},
       "The server did not accept the sign-in: parse: unknown completion \"MAYBE\" for tag A1",
       ErrorKind::Protocol},
  };
  for (auto& c : cases) {
    ScriptedServer server(c.script);
    auto session = connect(server);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), c.text);
    EXPECT_EQ(session.kind(), c.kind) << c.text;
  }
}

TEST_F(ImapScripted, StarttlsRefusedGivesTheClientTextAlone) {
  // STARTTLS comes before the sign-in, so its refusal carries no sign-in prefix and is Permanent
  // rather than Auth. The bracketed code is dropped from the text here too.
  ScriptedServer server({S("* OK ready"), C("A1 STARTTLS"), S("A1 NO [PRIVACYREQUIRED] not today")});
  auto session = run(connect_imap({"127.0.0.1", server.port(), net::Security::Starttls, "alice"}, net::Password{"x"}));
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(), "no response: not today");
  EXPECT_EQ(session.kind(), ErrorKind::Permanent);
}

TEST_F(ImapScripted, PasswordIsSentAsOneQuotedString) {
  ScriptedServer server(signed_in({}));
  ASSERT_TRUE(connect(server, net::Password{"p\"w\\d ü"}).ok());
  // Within the quoted string the quote and the backslash each get a backslash in front, while the
  // space and the non-ASCII letter go out unchanged.
  EXPECT_EQ(server.received().at(0), "A1 LOGIN \"alice\" \"p\\\"w\\\\d ü\"");
}

TEST_F(ImapScripted, LineBreaksAndNulAreRefusedBeforeSending) {
  // The explicit length of 3 keeps the NUL and the letter after it; built from the literal alone,
  // the string would end at "a".
  for (std::string password : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    ScriptedServer server({S("* OK ready")});
    auto session = connect(server, net::Password{password});
    ASSERT_FALSE(session.ok());
    // The offending character is the second one in each password, and it appears raw in the
    // message. Building a string of one char from it works for the NUL as well.
    EXPECT_EQ(session.error(), "The server did not accept the sign-in: validate: invalid character in input: '" +
                                   std::string(1, password[1]) + "'");
    EXPECT_EQ(session.kind(), ErrorKind::Auth);
    // The script has only a greeting, so an empty record shows that the password was checked
    // before any part of LOGIN was written.
    EXPECT_TRUE(server.received().empty());
  }
  ScriptedServer server(signed_in({}));
  auto session = connect(server);
  ASSERT_TRUE(session.ok());
  // Sent as it stands, this name would end the SELECT line early and the server would read the
  // remainder as a second command with tag A9.
  auto injected = run((*session)->select("INBOX\r\nA9 DELETE INBOX"));
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error(), "validate: invalid character in input: '\r'");
  // The same check outside the sign-in gives the bare text and the kind Permanent, where the
  // password case above gives Auth.
  EXPECT_EQ(injected.kind(), ErrorKind::Permanent);
  // Search criteria are handed over as ready-made text, and a line break is refused there even
  // inside quotes.
  auto search = run((*session)->uid_search("TEXT \"a\nb\""));
  EXPECT_EQ(search.error(), "validate: invalid character in input: '\n'");
  EXPECT_EQ(server.received().size(), 1u);  // only the LOGIN
}

TEST_F(ImapScripted, Xoauth2SignIn) {
  // The token line is not sent along with AUTHENTICATE; it waits for the server's empty challenge.
  ScriptedServer accepted(
      {S("* OK ready"), C("A1 AUTHENTICATE XOAUTH2"), S("+ "), C(kXoauth2Line), S("A1 OK welcome")});
  EXPECT_TRUE(connect(accepted, net::AccessToken{kToken}).ok());

  // An error challenge gets the same line again; the failure carries the Google prefix.
  ScriptedServer refused({S("* OK ready"), C("A1 AUTHENTICATE XOAUTH2"), S("+ "), C(kXoauth2Line),
                          S("+ eyJzdGF0dXMiOiI0MDEifQ=="), C(kXoauth2Line),
                          S("A1 NO [AUTHENTICATIONFAILED] Invalid credentials")});
  auto session = connect(refused, net::AccessToken{kToken});
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(),
            "The server did not accept the Google sign-in: no response: Invalid credentials");
  EXPECT_EQ(session.kind(), ErrorKind::Auth);
  // The result alone would not show whether the line was sent a second time; the script's own
  // check does.
  EXPECT_EQ(refused.mismatch(), "");

  // The space and the exclamation mark are outside the base64 alphabet. The failure is a Protocol
  // error, not Auth, so the user is not asked to sign in again over an unreadable challenge.
  ScriptedServer garbled({S("* OK ready"), C("A1 AUTHENTICATE XOAUTH2"), S("+ not base64!")});
  auto bad = connect(garbled, net::AccessToken{kToken});
  EXPECT_EQ(bad.error(),
            "The server did not accept the Google sign-in: parse: the server's challenge is not valid base64");
  EXPECT_EQ(bad.kind(), ErrorKind::Protocol);
}

TEST_F(ImapScripted, PlainTextOnlyToThisComputer) {
  auto session = run(connect_imap({"192.168.1.5", 143, net::Security::None, "alice"}, net::Password{"x"}));
  EXPECT_EQ(session.error(),
            "Larkpost connects to 192.168.1.5 only with encryption. \"None (not secure)\" is for a "
            "test server on this computer.");
  EXPECT_EQ(session.kind(), ErrorKind::Permanent);
  // For the bracketed IPv6 loopback address with TLS only the failure itself is checked, not its
  // text or kind.
  auto tls_name = run(connect_imap({"[::1]", 1, net::Security::Tls, "alice"}, net::Password{"x"}));
  EXPECT_FALSE(tls_name.ok());
}

TEST_F(ImapScripted, SilentServerTimesOutAfterTheConnectDeadline) {
  // With an empty script the server never sends a greeting. No deadline is passed in, so the
  // default one has to run out before this test ends.
  ScriptedServer server({});
  auto session = connect(server);
  EXPECT_EQ(session.error(), "Connecting to 127.0.0.1 timed out.");
  EXPECT_EQ(session.kind(), ErrorKind::Transient);
}

TEST_F(ImapScripted, FailuresDuringCommands) {
  // The answer breaks off after an EXISTS and a BYE. Neither counts as a result: the command fails
  // as a lost connection, and the text of the BYE is not in the error.
  ScriptedServer lost(signed_in({C("A2 SELECT"), S("* 3 EXISTS"), S("* BYE shutting down"), Close()}));
  auto session = connect(lost);
  ASSERT_TRUE(session.ok());
  auto dropped = run((*session)->select("INBOX"));
  EXPECT_EQ(dropped.error(), "connection lost");
  EXPECT_EQ(dropped.kind(), ErrorKind::Transient);

  // The "x" is not a message number. The tagged OK that follows does not rescue the command, since
  // an unreadable answer must not pass for a shorter list.
  ScriptedServer malformed(signed_in({C("A2 UID SEARCH"), S("* SEARCH 1 x"), S("A2 OK")}));
  session = connect(malformed);
  ASSERT_TRUE(session.ok());
  auto unreadable = run((*session)->uid_search("ALL"));
  EXPECT_TRUE(unreadable.error().starts_with("parse: "));
  EXPECT_EQ(unreadable.kind(), ErrorKind::Protocol);

  // Both refusals happen on one session: that the second command goes out as A3 and gets its own
  // answer shows that a refusal does not end the session.
  ScriptedServer refused(signed_in({C("A2 UID MOVE 4 \"Trash\""), S("A2 BAD [CANNOT] no MOVE here"),
                                    C("A3 UID MOVE 4 \"Trash\""), S("A3 NO [INUSE] mailbox locked")}));
  session = connect(refused);
  ASSERT_TRUE(session.ok());
  auto cannot = run((*session)->uid_move("4", "Trash"));
  EXPECT_EQ(cannot.error(), "bad response: no MOVE here");
  EXPECT_EQ(cannot.kind(), ErrorKind::Permanent);
  auto in_use = run((*session)->uid_move("4", "Trash"));
  EXPECT_EQ(in_use.error(), "no response: mailbox locked");
  // Busy, but an answer: the connection is fine.
  EXPECT_EQ(in_use.kind(), ErrorKind::Permanent);

  // The {5} announces the five bytes of "hello", and the server refuses instead of asking for
  // them. The client has to accept a tagged NO where it waits for the go-ahead. The error is a
  // fixed text without the server's words.
  ScriptedServer no_literal(signed_in({C("A2 APPEND \"Drafts\" (\\Draft \\Seen) {5}"), S("A2 NO [OVERQUOTA] full")}));
  session = connect(no_literal);
  ASSERT_TRUE(session.ok());
  auto full = run((*session)->append("Drafts", "\\Draft \\Seen", "hello"));
  EXPECT_EQ(full.error(), "could not append mail to mailbox");
  EXPECT_EQ(full.kind(), ErrorKind::Permanent);
}

TEST_F(ImapScripted, InactivityLimitEndsACommandTheServerNeverAnswers) {
  ScriptedServer server({});
  // The coroutine reaches the server through the lambda object, which is a temporary. It stays
  // alive because run() finishes within the same expression; keeping the task to run it later
  // would leave a dangling reference.
  auto outcome = run([&]() -> asio::awaitable<Result<Completion>> {
    auto endpoints = co_await net::resolve("127.0.0.1", server.port());
    auto connection = co_await net::Connection::connect(*endpoints);
    // A bare client is used instead of a session so that the inactivity limit can be one second.
    // It expects no greeting, so the empty script is enough.
    Client client(std::move(connection).value(), std::chrono::seconds(1));
    co_return co_await client.run("NOOP");
  }());
  EXPECT_EQ(outcome.error(), "io: the server sent nothing for 1 seconds");
  EXPECT_EQ(outcome.kind(), ErrorKind::Transient);
}

// A server that keeps talking never holds a command past its time: the limit counts from the
// command, not from the last data.
TEST_F(ImapScripted, EveryCommandHasAnOverallTimeLimit) {
  std::vector<testing::ScriptStep> flood = {C("A2 SELECT")};
  // Forty rounds of 100 ms make about four seconds of steady talk. No gap comes near an inactivity
  // limit, yet the whole is well past the one second set below.
  for (int i = 0; i < 40; ++i) {
    flood.push_back(S("* OK still working"));
    flood.push_back(testing::Pause(100));
  }
  // If the limit did not work, this completion would arrive in the end and the command would
  // succeed, which the test would notice.
  flood.push_back(S("A2 OK done"));
  ScriptedServer server(signed_in(flood));
  auto session = connect(server);
  ASSERT_TRUE(session.ok());
  (*session)->set_command_limit(std::chrono::seconds(1));
  // The limit is lowered only after the sign-in, so it is this SELECT that has to end by it.
  auto selected = run((*session)->select("INBOX"));
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.error(), "io: the server did not finish its answer within 1 seconds");
  EXPECT_EQ(selected.kind(), ErrorKind::Transient);
}

// The bytes an answer may hold are capped for the whole command and for each response; the cap
// of the whole answer is a constructor argument, so a small one shows it without 512 MiB.
TEST_F(ImapScripted, AnswersOverTheByteCapsFailTheCommand) {
  const std::string literal(64 * 1024, 'x');
  auto fetches = [&](int n) {
    // The client in this test does not sign in, so its first command carries A1.
    std::vector<testing::ScriptStep> script = {C("A1 UID FETCH")};
    for (int i = 1; i <= n; ++i)
      script.push_back(Raw("* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " BODY[] {" +
                           std::to_string(literal.size()) + "}\r\n" + literal + ")\r\n"));
    script.push_back(S("A1 OK done"));
    return script;
  };
  struct Case {
    std::vector<testing::ScriptStep> script;
    std::string failure;  // empty: the answer is taken
  };
  // Each text is 64 KiB. Twelve make 768 KiB, under the 1 MiB cap given to the client below;
  // twenty make 1280 KiB and go over it. The announced 300,000,000 bytes exceed the 268,435,456 of
  // one response's limit, and that limit is the one reported.
  const std::vector<Case> cases = {
      {fetches(12), ""},
      {fetches(20), "parse: the server's answer to one command is larger than 1 MiB"},
      // Refused on its announcement, before any of its bytes arrive (a message's text is never
      // refused so: see the next test).
      {{C("A1 UID FETCH"), S("* LIST () \"/\" {300000000}")}, "parse: a response larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    auto outcome = run([&]() -> asio::awaitable<Result<Completion>> {
      auto endpoints = co_await net::resolve("127.0.0.1", server.port());
      auto connection = co_await net::Connection::connect(*endpoints);
      // The last argument, 1 MiB, is the cap for the whole answer; the inactivity limit keeps its
      // usual value so that it plays no part.
      Client client(std::move(connection).value(), kInactivityLimit, size_t{1} << 20);
      co_return co_await client.run("UID FETCH 1:* BODY[]");
    }());
    if (c.failure.empty()) {
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome->untagged.size(), 12u);
    } else {
      ASSERT_FALSE(outcome.ok()) << c.failure;
      EXPECT_EQ(outcome.error(), c.failure);
      EXPECT_EQ(outcome.kind(), ErrorKind::Protocol);
    }
  }
}

// A message's text larger than the client may hold never fails the command: it goes to the
// command's consumer as it arrives, or is passed over, the answer read with only its size; what
// follows it, in the same response and after, is read as usual. The limits are lowered here.
TEST_F(ImapScripted, MessageTextsBeyondTheResponseLimitAreStreamedNotRefused) {
  std::string big(3 << 20, 'x');
  // Every thousandth byte gets a letter that depends on its position, 'a' at 0, 'm' at 1000, 'y'
  // at 2000, so a piece lost, repeated or out of order shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  const std::string medium(200 << 10, 'm');
  const std::string size = std::to_string(big.size());
  // The three texts are 3 MiB, 5 bytes and 200 KiB. The UID comes before the text in the first two
  // and after it in the third, so the reader must carry on correctly behind a large text.
  ScriptedServer server(signed_in({
      C("A2 UID FETCH 1:3 (UID BODY.PEEK[])"),
      Raw("* 1 FETCH (UID 1 BODY[] {" + size + "}\r\n" + big + ")\r\n"),
      Raw("* 2 FETCH (UID 2 BODY[] {5}\r\nsmall)\r\n"),
      Raw("* 3 FETCH (BODY[] {" + std::to_string(medium.size()) + "}\r\n" + medium + " UID 3)\r\n"),
      S("A2 OK done"),
      // No consumer: passed over; the UID after it is still read.
      C("A3 UID FETCH 4 (UID BODY.PEEK[])"),
      Raw("* 4 FETCH (BODY[] {" + size + "}\r\n" + big + " UID 4)\r\n"),
      S("A3 OK done"),
  }));
  // The limits are 1 MiB and 64 KiB, and the texts are sized around them: 5 bytes lie below both,
  // 200 KiB between them and 3 MiB above both.
  auto session = run(connect_imap({"127.0.0.1", server.port(), net::Security::None, "alice"}, net::Password{"secret"},
                                  {}, kConnectDeadline, ClientLimits{size_t{1} << 20, uint64_t{64} << 10}));
  ASSERT_TRUE(session.ok()) << session.error();

  std::string streamed;
  std::vector<uint64_t> decided;
  // The first function chooses by size: 204,800 bytes are kept and 3,145,728 are streamed. The
  // second collects the streamed bytes. The fetch gets only a pointer to this object, which
  // therefore has to live until the fetch is done.
  const LiteralConsumer consumer{[&](uint64_t n) {
                                   decided.push_back(n);
                                   // Kept when small enough to hold, as the body fetch does.
                                   return n < (uint64_t{1} << 20) ? LiteralUse::Keep : LiteralUse::Stream;
                                 },
                                 [&](std::string_view bytes) {
                                   streamed.append(bytes);
                                   return Status{};
                                 }};
  std::vector<FetchData> answers;
  auto keep = [&](FetchData&& f) {
    answers.push_back(std::move(f));
    return Status{};
  };
  auto fetched = run((*session)->uid_fetch_each("1:3", "(UID BODY.PEEK[])", keep, &consumer));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  // The consumer is asked about the two large texts in the order they arrive, and never about the
  // one of 5 bytes.
  EXPECT_EQ(decided, (std::vector<uint64_t>{big.size(), medium.size()}));
  // A plain comparison keeps a failure from printing two strings of 3 MiB.
  EXPECT_TRUE(streamed == big);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].uid, 1u);
  // A streamed text leaves its size under the item's name, while body() has nothing for it. A
  // caller must check both to tell a streamed text from a missing one.
  EXPECT_EQ(answers[0].streamed, (std::map<std::string, uint64_t>{{"BODY[]", big.size()}}));
  EXPECT_FALSE(answers[0].body("BODY[]"));
  EXPECT_EQ(answers[1].body("BODY[]"), "small");
  EXPECT_EQ(answers[2].uid, 3u);
  // A text the consumer chose to keep looks just like a small one: it is held in the answer and is
  // not listed as streamed.
  EXPECT_TRUE(answers[2].streamed.empty());
  EXPECT_EQ(answers[2].body("BODY[]")->size(), medium.size());

  auto passed_over = run((*session)->uid_fetch("4", "(UID BODY.PEEK[])"));
  ASSERT_TRUE(passed_over.ok()) << passed_over.error();
  ASSERT_EQ(passed_over->size(), 1u);
  EXPECT_EQ((*passed_over)[0].uid, 4u);
  // Without a consumer the text is dropped but its size is still reported, so the caller can see
  // that the message has one.
  EXPECT_EQ((*passed_over)[0].streamed.at("BODY[]"), big.size());
  EXPECT_EQ(server.mismatch(), "");
}

TEST_F(ImapScripted, OtherServersQuirks) {
  // The 10 in the LIST literal counts the quotes and the space in the folder name. Raw steps write
  // their own line ends because a literal has to match its announced length byte for byte.
  ScriptedServer server(signed_in({
      C("A2 LIST \"\" *"),
      S("* LIST (\\HasNoChildren) NIL INBOX"),
      Raw("* LIST (\\HasNoChildren) \"/\" {10}\r\nNew \"Mail\"\r\n"),
      S("* 4 EXISTS"),
      S("A2 OK done"),
      C("A3 SELECT \"INBOX\""),
      S("* FLAGS (\\Seen)"),
      S("* 4 EXISTS"),
      S("* OK [UIDVALIDITY 77] ok"),
      S("A3 OK [READ-WRITE] selected"),
      C("A4 UID FETCH 8,9 (UID BODY.PEEK[HEADER])"),
      S("* 2 FETCH (FLAGS (\\Seen))"),  // another client's change: no UID
      S("* 3 FETCH (UID 9 FLAGS ())"),  // lacks the header asked for, and is not joined later
      S("* 1 EXPUNGE"),
      Raw("* 1 FETCH (UID 8 BODY[HEADER] {6}\r\nA: b\r\n)\r\n"),
      Raw("* 4 FETCH (UID 10 BODY[HEADER] {6}\r\nA: z\r\n)\r\n"),  // whole, but not asked for
      S("* 5 EXISTS"),
      S("A4 OK fetched"),
      C("A5 UID FETCH 8 (UID FLAGS BODY.PEEK[HEADER])"),
      S("* 1 FETCH (UID 8 FLAGS (\\Seen))"),  // one message's answer split in two
      Raw("* 1 FETCH (UID 8 BODY[HEADER] {6}\r\nA: c\r\n)\r\n"),
      S("A5 OK fetched"),
  }));
  auto session = connect(server);
  ASSERT_TRUE(session.ok());
  auto folders = run((*session)->list_mailboxes());
  ASSERT_TRUE(folders.ok()) << folders.error();
  ASSERT_EQ(folders->size(), 2u);
  // A NIL delimiter leaves the field empty instead of giving a folder separator.
  EXPECT_FALSE((*folders)[0].delimiter);
  EXPECT_EQ((*folders)[1].name, "New \"Mail\"");
  auto selected = run((*session)->select("INBOX"));
  EXPECT_EQ(selected->exists, 4u);
  EXPECT_EQ(selected->uid_validity, 77u);
  auto fetched = run((*session)->uid_fetch("8,9", "(UID BODY.PEEK[HEADER])"));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  // Of the four FETCH responses only UID 8 is returned: one has no UID, UID 9 comes without its
  // header, and UID 10 was not asked for.
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_EQ((*fetched)[0].uid, 8u);
  EXPECT_EQ((*fetched)[0].body("BODY[HEADER]"), "A: b\r\n");
  // What was passed over is the mailbox's news for the session's owner.
  EXPECT_TRUE((*session)->mailbox().take_changed());
  // The EXPUNGE is followed by "5 EXISTS", and the count the server gave last is the one that
  // holds.
  EXPECT_EQ((*session)->mailbox().exists, 5u);
  auto split = run((*session)->uid_fetch("8", "(UID FLAGS BODY.PEEK[HEADER])"));
  // Two responses for the same UID become one answer, with the flags from the first and the header
  // from the second.
  ASSERT_EQ(split->size(), 1u);
  EXPECT_EQ((*split)[0].flags, std::vector<std::string>{"\\Seen"});
  EXPECT_EQ((*split)[0].body("BODY[HEADER]"), "A: c\r\n");
  EXPECT_EQ(server.mismatch(), "");
}

// A folder's flags come many responses to a read, one cut off at the read's end; each is judged
// as when they come one at a time.
TEST_F(ImapScripted, ManyResponsesInOneReadAreEachJudged) {
  constexpr uint32_t kMessages = 3000;
  std::string answer;
  for (uint32_t uid = 1; uid <= kMessages; ++uid) {
    // Every third message has no flags and brings a MODSEQ that was not asked for, ahead of the
    // flags; the others have two flags. Mixing them shows whether anything carries over from one
    // response to the next.
    answer += "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
              (uid % 3 == 0 ? " MODSEQ (4) FLAGS ())\r\n" : " FLAGS (\\Seen $Work))\r\n");
  }
  const std::string rest =
      "* 3001 FETCH (FLAGS (\\Flagged))\r\n"                              // another client's change: no UID
      "* 3002 FETCH (UID 3002 FLAGS () BODY[HEADER] {6}\r\nA: b\r\n)\r\n"  // an item not asked for
      "* 3003 EXISTS\r\n"
      "A3 OK fetched\r\n";
  // The cut falls between the 6 and the closing brace, so the first write ends inside a literal's
  // announcement. The reader must wait for the rest before it can tell that a literal follows.
  const size_t cut = rest.find("{6}") + 2;
  ScriptedServer server(signed_in({
      C("A2 SELECT"),
      S("* 3000 EXISTS"),
      S("A2 OK selected"),
      C("A3 UID FETCH 1:* (UID FLAGS)"),
      Raw(answer + rest.substr(0, cut)),
      Pause(50),
      Raw(rest.substr(cut)),
  }));
  auto session = connect(server);
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(run((*session)->select("INBOX")).ok());
  std::vector<FetchData> fetched;
  auto done = run((*session)->uid_fetch_each("1:*", "(UID FLAGS)", [&](FetchData&& f) {
    fetched.push_back(std::move(f));
    return Status{};
  }));
  ASSERT_TRUE(done.ok()) << done.error();
  // The one extra answer is UID 3002, whose flags are complete. The change to 3001 has no UID and
  // is not delivered.
  ASSERT_EQ(fetched.size(), kMessages + 1);
  for (uint32_t i = 0; i < kMessages; ++i) {
    EXPECT_EQ(fetched[i].uid, i + 1);
    // Only the items asked for are listed, so the MODSEQ of every third message is gone.
    EXPECT_EQ(fetched[i].items, (std::vector<std::string>{"UID", "FLAGS"}));
    const std::vector<std::string> flags = (i + 1) % 3 == 0 ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"\\Seen", "$Work"};
    EXPECT_EQ(fetched[i].flags, flags);
  }
  EXPECT_EQ(fetched.back().uid, 3002u);
  EXPECT_EQ(fetched.back().items, (std::vector<std::string>{"UID", "FLAGS"}));
  // The header's six bytes had to be read to find the end of the response, but they are not passed
  // on.
  EXPECT_FALSE(fetched.back().body("BODY[HEADER]"));
  EXPECT_TRUE((*session)->mailbox().take_changed());
  EXPECT_EQ((*session)->mailbox().exists, 3003u);
  EXPECT_EQ(server.mismatch(), "");
}

TEST_F(ImapScripted, IdleCutShortByTheWakeSignalLeavesAWorkingSession) {
  ScriptedServer server(signed_in({C("A2 IDLE"), S("+ idling"), C("DONE"), S("* 2 EXISTS"), S("A2 OK IDLE done"),
                                   C("A3 UID SEARCH ALL"), S("* SEARCH 1 2"), S("A3 OK")}));
  auto session = connect(server);
  ASSERT_TRUE(session.ok());
  WakeSignal wake(runtime_.executor());
  // The signal is given before IDLE starts and must not be lost: idle() returns Woken instead of
  // waiting out its 30 seconds.
  wake.signal();
  EXPECT_EQ(*run((*session)->idle(wake, std::chrono::seconds(30))), IdleEnd::Woken);
  // The search gets its own result only if the end of IDLE, including the EXISTS and the A2
  // completion, was read to the last line.
  EXPECT_EQ(*run((*session)->uid_search("ALL")), (std::vector<uint32_t>{1, 2}));
}

// A server may end IDLE with its own completion; the session takes it as the end, sends no DONE,
// and the next command runs at once.
TEST_F(ImapScripted, IdleEndedByTheServer) {
  ScriptedServer ended(signed_in(
      {C("A2 IDLE"), S("+ idling"), S("A2 OK IDLE terminated"), C("A3 UID SEARCH ALL"), S("* SEARCH 1"), S("A3 OK")}));
  auto session = connect(ended);
  ASSERT_TRUE(session.ok());
  WakeSignal wake(runtime_.executor());
  // The wake signal is never given here, so the server's completion is what ends the wait, and it
  // is reported as News.
  EXPECT_EQ(*run((*session)->idle(wake, std::chrono::seconds(30))), IdleEnd::News);
  EXPECT_EQ(*run((*session)->uid_search("ALL")), (std::vector<uint32_t>{1}));
  // A DONE sent after the server's completion would reach the script where it expects the A3
  // search.
  EXPECT_EQ(ended.mismatch(), "");

  // A NO after idling has begun also ends the wait, but as a failure with the server's text and
  // not as News.
  ScriptedServer refused(signed_in({C("A2 IDLE"), S("+ idling"), S("A2 NO [LIMIT] idled too long")}));
  auto second = connect(refused);
  ASSERT_TRUE(second.ok());
  auto outcome = run((*second)->idle(wake, std::chrono::seconds(30)));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "no response: idled too long");
}

// Braces at the end of a refusal's text are text: the failure comes at once, and the session
// goes on with the next command.
TEST_F(ImapScripted, StatusTextEndingInBracesIsNoLiteral) {
  // Read as a literal, the {3} would leave the client waiting for bytes that never come. The {2}
  // on the untagged OK would swallow the first two characters of the SEARCH line, and its result
  // would be lost.
  ScriptedServer server(signed_in({C("A2 SELECT \"foo{3}\""), S("A2 NO mailbox foo{3}"), C("A3 UID SEARCH ALL"),
                                   S("* OK [ALERT] nearly full{2}"), S("* SEARCH 4"), S("A3 OK")}));
  auto session = connect(server);
  ASSERT_TRUE(session.ok());
  auto selected = run((*session)->select("foo{3}"));
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.error(), "no response: mailbox foo{3}");
  EXPECT_EQ(*run((*session)->uid_search("ALL")), (std::vector<uint32_t>{4}));
}

}  // namespace
}  // namespace larkpost::imap
