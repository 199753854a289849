// The IMAP client against a real Dovecot on 127.0.0.1.
#include "dovecot_fixture.h"

#include <algorithm>
#include <asio/detached.hpp>
#include <chrono>
#include <map>

namespace larkpost::imap {
namespace {

std::string message(int n, const std::string& message_id = "") {
  std::string id = message_id.empty() ? "<m" + std::to_string(n) + "@example.com>" : message_id;
  return "From: Sender " + std::to_string(n) + " <sender@example.com>\r\nTo: alice@example.com\r\nSubject: Test " +
         std::to_string(n) + "\r\nMessage-ID: " + id + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nBody " +
         std::to_string(n) + "\r\n";
}

class ImapDovecot : public DovecotTest {};

TEST_F(ImapDovecot, SignsInWithPasswordOverEveryTransport) {
  for (auto security : {net::Security::None, net::Security::Starttls, net::Security::Tls}) {
    auto session = login(security);
    ASSERT_TRUE(session);
    auto caps = run(session->capability());
    ASSERT_TRUE(caps.ok()) << caps.error();
    EXPECT_NE(std::find(caps->begin(), caps->end(), "IDLE"), caps->end());
  }
}

TEST_F(ImapDovecot, RefusedPasswordCarriesTheSignInPrefixAndAsksForCredentials) {
  auto session = run(connect_imap(settings(net::Security::Starttls), net::Password{"wrong"}, test_trust()));
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(session.error().starts_with("The server did not accept the sign-in: no response: "))
      << session.error();
  // The response code is the program's, not the user's.
  EXPECT_EQ(session.error().find('['), std::string::npos) << session.error();
  EXPECT_EQ(session.kind(), ErrorKind::Auth);
}

// A refused certificate is refused again on the next attempt: never a failure to retry.
TEST_F(ImapDovecot, CertificateChecks) {
  // Without the test CA the server's chain leads to no built-in anchor.
  auto unknown = run(connect_imap(settings(net::Security::Tls), password()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("certificate verify failed"), std::string::npos) << unknown.error();
  EXPECT_EQ(unknown.kind(), ErrorKind::Permanent);
  auto unknown_starttls = run(connect_imap(settings(net::Security::Starttls), password()));
  ASSERT_FALSE(unknown_starttls.ok());
  EXPECT_NE(unknown_starttls.error().find("certificate verify failed"), std::string::npos);
  EXPECT_EQ(unknown_starttls.kind(), ErrorKind::Permanent);
  // The certificate names localhost only.
  auto wrong_name = run(connect_imap(settings(net::Security::Tls, "127.0.0.1"), password(), test_trust()));
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_NE(wrong_name.error().find("mismatch"), std::string::npos) << wrong_name.error();
  EXPECT_EQ(wrong_name.kind(), ErrorKind::Permanent);
}

TEST_F(ImapDovecot, ListSelectAppendSearchAndFetchForms) {
  auto session = login();
  ASSERT_TRUE(session);
  auto folders = run(session->list_mailboxes());
  ASSERT_TRUE(folders.ok()) << folders.error();
  auto sent = std::find_if(folders->begin(), folders->end(), [](const ListEntry& e) { return e.name == "Sent"; });
  ASSERT_NE(sent, folders->end());
  EXPECT_EQ(sent->delimiter, "/");
  EXPECT_NE(std::find(sent->attributes.begin(), sent->attributes.end(), "\\Sent"), sent->attributes.end());

  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run(session->append("INBOX", n == 2 ? "\\Seen" : "", message(n))).ok());
  auto inbox = run(session->select("INBOX"));
  ASSERT_TRUE(inbox.ok()) << inbox.error();
  EXPECT_EQ(inbox->exists, 3u);
  EXPECT_TRUE(inbox->uid_validity.has_value());

  auto all = run(session->uid_search("ALL"));
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (std::vector<uint32_t>{1, 2, 3}));
  auto unseen = run(session->uid_search("UNSEEN"));
  EXPECT_EQ(*unseen, (std::vector<uint32_t>{1, 3}));
  auto by_id = run(session->uid_search("HEADER Message-ID \"m3@example.com\""));
  EXPECT_EQ(*by_id, (std::vector<uint32_t>{3}));
  auto by_text = run(session->uid_search("TEXT \"Body 2\""));
  EXPECT_EQ(*by_text, (std::vector<uint32_t>{2}));

  auto flags = run(session->uid_fetch("1:*", "(UID FLAGS)"));
  ASSERT_TRUE(flags.ok()) << flags.error();
  ASSERT_EQ(flags->size(), 3u);
  const auto& seen = *(*flags)[1].flags;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "\\Seen"), seen.end());

  auto headers = run(session->uid_fetch("3,1", "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])"));
  ASSERT_TRUE(headers.ok()) << headers.error();
  ASSERT_EQ(headers->size(), 2u);
  for (const auto& f : *headers) {
    ASSERT_TRUE(f.uid);
    EXPECT_TRUE(f.internal_date.has_value());
    EXPECT_EQ(f.size, message(static_cast<int>(*f.uid)).size());
    auto header = f.body("BODY[HEADER]");
    ASSERT_TRUE(header);
    EXPECT_NE(header->find("Subject: Test " + std::to_string(*f.uid)), std::string_view::npos);
    EXPECT_EQ(header->find("Body"), std::string_view::npos);
  }

  auto header_only = run(session->uid_fetch("2", "(UID BODY.PEEK[HEADER])"));
  ASSERT_EQ(header_only->size(), 1u);
  auto whole = run(session->uid_fetch("1", "(UID BODY.PEEK[])"));
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].body("BODY[]"), message(1));
  // BODY.PEEK left \Seen alone.
  EXPECT_EQ(*run(session->uid_search("UNSEEN")), (std::vector<uint32_t>{1, 3}));
  // A UID the server does not have gives no answer at all.
  EXPECT_TRUE(run(session->uid_fetch("99", "(UID BODY.PEEK[])"))->empty());
}

TEST_F(ImapDovecot, StoreMoveCopyAndExpunge) {
  auto session = login();
  ASSERT_TRUE(session);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run(session->append("INBOX", "", message(n))).ok());
  ASSERT_TRUE(run(session->select("INBOX")).ok());

  ASSERT_TRUE(run(session->uid_store("1,2", FlagChange::Add, "\\Seen \\Flagged")).ok());
  ASSERT_TRUE(run(session->uid_store("2", FlagChange::Remove, "\\Flagged")).ok());
  EXPECT_EQ(*run(session->uid_search("FLAGGED")), (std::vector<uint32_t>{1}));

  ASSERT_TRUE(run(session->uid_move("1", "Archive")).ok());
  // The fallback when a server has no MOVE: copy, flag \Deleted, expunge the UID.
  ASSERT_TRUE(run(session->uid_copy("2", "Trash")).ok());
  ASSERT_TRUE(run(session->uid_store("2", FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(session->uid_expunge("2")).ok());
  EXPECT_EQ(*run(session->uid_search("ALL")), (std::vector<uint32_t>{3}));
  ASSERT_TRUE(run(session->uid_store("3", FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(session->expunge()).ok());
  EXPECT_TRUE(run(session->uid_search("ALL"))->empty());

  EXPECT_EQ(run(session->select("Archive"))->exists, 1u);
  EXPECT_EQ(run(session->select("Trash"))->exists, 1u);
  auto moved_away = run(session->uid_move("1", "No such folder"));
  ASSERT_FALSE(moved_away.ok());
  EXPECT_TRUE(moved_away.error().starts_with("no response: ")) << moved_away.error();
  EXPECT_EQ(moved_away.kind(), ErrorKind::Permanent);
  auto missing = run(session->select("Nowhere"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("no response: ")) << missing.error();
  EXPECT_EQ(missing.kind(), ErrorKind::Permanent);
  // The session still works after a refused command.
  EXPECT_TRUE(run(session->select("INBOX")).ok());
}

TEST_F(ImapDovecot, AppendToAMissingFolderIsRefused) {
  auto session = login();
  ASSERT_TRUE(session);
  auto appended = run(session->append("Nowhere", "\\Seen", message(1)));
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error(), "could not append mail to mailbox");
  EXPECT_EQ(appended.kind(), ErrorKind::Permanent);
}

TEST_F(ImapDovecot, IdleEndsOnAnotherConnectionsAppendAndOnWake) {
  auto idler = login();
  auto other = login();
  ASSERT_TRUE(idler && other);
  ASSERT_TRUE(run(idler->select("INBOX")).ok());
  WakeSignal wake(runtime_.executor());

  auto news = run([&]() -> asio::awaitable<Result<IdleEnd>> {
    auto append_later = [&]() -> asio::awaitable<void> {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await pause.async_wait(asio::use_awaitable);
      (void)co_await other->append("INBOX", "", message(1));
    };
    asio::co_spawn(co_await asio::this_coro::executor, append_later(), asio::detached);
    co_return co_await idler->idle(wake, std::chrono::seconds(30));
  }());
  ASSERT_TRUE(news.ok()) << news.error();
  EXPECT_EQ(*news, IdleEnd::News);

  // Cut short by the wake-up signal; the session keeps working afterwards.
  wake.signal();
  auto woken = run(idler->idle(wake, std::chrono::seconds(30)));
  ASSERT_TRUE(woken.ok()) << woken.error();
  EXPECT_EQ(*woken, IdleEnd::Woken);
  auto timed = run(idler->idle(wake, std::chrono::milliseconds(200)));
  ASSERT_TRUE(timed.ok()) << timed.error();
  EXPECT_EQ(*timed, IdleEnd::TimeUp);
  auto after = run(idler->uid_fetch("1:*", "(UID FLAGS)"));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->size(), 1u);
}

// Another session's flag change reaches this one as an unsolicited FETCH in the middle of a fetch
// of new headers: it is news about the mailbox, never an answer (and never a new, empty message).
TEST_F(ImapDovecot, AnotherSessionsFlagChangeDuringAFetchIsNoAnswer) {
  auto session = login();
  auto other = login();
  ASSERT_TRUE(session && other);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(run(session->append("INBOX", "", message(n))).ok());
  ASSERT_TRUE(run(session->select("INBOX")).ok());
  ASSERT_TRUE(run(other->select("INBOX")).ok());
  session->mailbox().take_changed();
  const std::string items = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
  for (const char* set : {"2,3", "1,3"}) {
    ASSERT_TRUE(run(other->uid_store("1", FlagChange::Add, "\\Flagged")).ok());
    ASSERT_TRUE(run(other->uid_store("1", FlagChange::Remove, "\\Flagged")).ok());
    auto fetched = run(session->uid_fetch(set, items));
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    std::vector<uint32_t> uids;
    for (const auto& f : *fetched) {
      uids.push_back(*f.uid);
      EXPECT_TRUE(f.body("BODY[HEADER]").has_value());
    }
    EXPECT_EQ(uids.size(), 2u) << set;
  }
  EXPECT_TRUE(session->mailbox().take_changed());
}

// Several sets fetched with their commands overlapping (Dovecot answers the next command before it
// completes the last): every answer goes to its own set, and a set is handed over only once all
// its answers are in, in the order of the sets.
TEST_F(ImapDovecot, FetchOfSeveralSetsHandsEachOverWhole) {
  auto session = login();
  ASSERT_TRUE(session);
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(run(session->append("INBOX", "", message(n))).ok());
  ASSERT_TRUE(run(session->select("INBOX")).ok());
  std::vector<std::string> seen;
  std::map<size_t, std::vector<uint32_t>> answers;
  const std::vector<std::string> sets = {"5,4", "3", "2,1"};
  auto fetched = run(session->uid_fetch_sets(
      sets, "(UID FLAGS)",
      [&](size_t set, FetchData&& f) {
        answers[set].push_back(*f.uid);
        return Status{};
      },
      [&](size_t set) {
        std::vector<uint32_t> in = answers[set];
        std::sort(in.begin(), in.end());
        std::string text = std::to_string(set) + ":";
        // Appended in two steps: GCC 12 at -O3 misreads `" " + std::to_string(uid)` as an
        // overlapping copy (-Werror=restrict).
        for (uint32_t uid : in) {
          text += ' ';
          text += std::to_string(uid);
        }
        seen.push_back(text);
        return Status{};
      }));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(seen, (std::vector<std::string>{"0: 4 5", "1: 3", "2: 1 2"}));

  // A set the caller cannot take ends the fetch with its failure, and the rest is never handed over.
  seen.clear();
  auto refused = run(session->uid_fetch_sets(
      sets, "(UID FLAGS)", [](size_t, FetchData&&) { return Status{}; },
      [&](size_t set) -> Status {
        seen.push_back("done " + std::to_string(set));
        return error("full");
      }));
  EXPECT_EQ(refused.error(), "full");
  EXPECT_EQ(seen, std::vector<std::string>{"done 0"});
}

}  // namespace
}  // namespace larkpost::imap
