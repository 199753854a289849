/*
 * Drives the send_message and cancel_send commands with JSON drafts and checks what ends up in the
 * outbox, at the SMTP peer and in the Sent folder. The delivery tests start the background ticker,
 * move the fake clock to make rows due, and poll until the effect shows. The gathering and refusal
 * tests start no ticker, so an accepted message stays in the outbox, where its stored columns can
 * be read. Two kinds of time are at work: due times are compared with the fake clock, while the
 * ticker's period and the sleeps pass in real time.
 */
#include "parse_back.h"
#include "sending_fixture.h"

#include "smtp/outgoing.h"

#include <fstream>
#include <map>
#include <regex>

namespace larkpost::testing {
namespace {

using nlohmann::json;

// send_at is in seconds on the fake clock, which starts at 1'800'000'000. A value of 0 therefore
// lies in the past and makes the message due at once.
json draft(int64_t account_id, std::string to, std::string subject, int64_t send_at) {
  return {{"accountId", account_id},
          {"to", std::move(to)},
          {"subject", std::move(subject)},
          {"html", "<p>Hello</p>"},
          {"sendAt", send_at}};
}

class SendTest : public SendingTest {
 protected:
  // On success the answer's text is the new outbox row's id as a bare number, which is why the
  // tests can splice it into JSON and SQL or pass it to stoll.
  Answer send(const json& d) { return call("send_message", json{{"draft", d}}.dump()); }
  // The ticker runs on the fixture's runtime until TearDown stops it. It gets options_, and with
  // them the fake clock, but the period itself is real time.
  void start_ticker(std::chrono::steady_clock::duration period) {
    runtime_.spawn(sending::run_background_ticker(app_, {options_, period}));
  }
  // Counts by substring, so a subject that begins with another one is counted for both. Subjects
  // within a test must not be prefixes of each other.
  size_t delivered_with(const std::string& subject) {
    size_t n = 0;
    for (const auto& m : delivered())
      n += m["data"].get<std::string>().find("Subject: " + subject) != std::string::npos;
    return n;
  }
};

// Undo never lies: taken back before its time, nothing leaves; once its delivery has begun, the
// answer is false and the message arrives exactly once.
TEST_F(SendTest, UndoBeforeAndAfterDeliveryStarts) {
  int64_t account_id = account("undo@example.com");
  start_ticker(std::chrono::milliseconds(50));
  int64_t now = clock_.now->load();

  // Due ten seconds ahead on a clock that stands still, so the ticks that run before the cancel
  // find nothing to send.
  Answer queued = send(draft(account_id, "bob@example.com", "taken back", now + 10));
  ASSERT_TRUE(queued.ok) << queued.text;
  EXPECT_EQ(call("cancel_send", "{\"id\":" + queued.text + "}"), resolved("true"));
  // Ten seconds past the due time. The 300 ms that follow leave room for about six ticks of 50 ms,
  // so a row that had survived the cancel would have been sent by then.
  clock_.now->store(now + 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(delivered_with("taken back"), 0u);

  Answer slow = send(draft(account_id, "slow@example.com", "on its way", now + 30));
  ASSERT_TRUE(slow.ok) << slow.text;
  // The clock lands exactly on the due time, so this also checks that a row whose time equals now
  // counts as due.
  clock_.now->store(now + 30);
  // Waits until the ticker has claimed the row. Cancelling earlier could still succeed, and the
  // test would then not reach the case it is about.
  ASSERT_TRUE(eventually([&] {
    // The marks are read under the database lock, the same lock the fixture's due_row holds when
    // it adds one.
    auto db = state_->db.lock();
    return state_->outbox_marks.in_delivery.contains(std::stoll(slow.text));
  }));
  EXPECT_EQ(call("cancel_send", "{\"id\":" + slow.text + "}"), resolved("false"));
  // The row goes when its delivery is finished. The sleep after it gives further ticks a chance to
  // send a second copy, which the two counts of exactly one would reveal.
  EXPECT_TRUE(eventually([&] { return integer("SELECT count(*) FROM outbox") == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(delivered_with("on its way"), 1u);
  EXPECT_EQ(sent_copies("on its way"), 1u);
}

TEST_F(SendTest, ScheduledSendWaitsForItsTimeAndAWakeSendsADueMessageAtOnce) {
  int64_t account_id = account("scheduled@example.com");
  // Ticks come only from wakes: a due message must not wait for the period.
  start_ticker(std::chrono::hours(1));
  int64_t now = clock_.now->load();
  Answer later = send(draft(account_id, "bob@example.com", "an hour from now", now + 3600));
  ASSERT_TRUE(later.ok) << later.text;
  // The test gives no signal here, so the message can arrive within the 30 second limit only if
  // send_message itself wakes the ticker.
  Answer due = send(draft(account_id, "bob@example.com", "already due", 0));
  ASSERT_TRUE(due.ok) << due.text;
  EXPECT_TRUE(eventually([&] { return delivered_with("already due") == 1; }));
  EXPECT_EQ(delivered_with("an hour from now"), 0u);
  // The tick that sent the due message also passed over this row. Zero attempts shows that it was
  // left alone and not tried and put back.
  EXPECT_EQ(integer("SELECT attempts FROM outbox WHERE id = " + later.text), 0);

  // Moving the fake clock wakes nobody, and the next tick by period is an hour of real time away,
  // so the ticker has to be signalled by hand. The clock must move first, or the tick could still
  // find the row not due.
  clock_.now->store(now + 3600);
  state_->ticker_wake->signal();
  EXPECT_TRUE(eventually([&] { return delivered_with("an hour from now") == 1; }));

  // Each is dated when it went out: the scheduled one an hour after it was written.
  std::map<std::string, std::optional<std::chrono::sys_seconds>> dates;
  // Whatever is not the "already due" message is filed as "later". That holds because delivered()
  // returns this test's messages alone, and just two were sent.
  for (const auto& m : delivered()) {
    const std::string data = m["data"].get<std::string>();
    dates[data.find("Subject: already due") != std::string::npos ? "due" : "later"] = smtp::built_date(data);
  }
  using std::chrono::seconds;
  EXPECT_EQ(dates["due"], std::chrono::sys_seconds(seconds(now)));
  EXPECT_EQ(dates["later"], std::chrono::sys_seconds(seconds(now + 3600)));
  // The Sent copy is stored before the row goes.
  EXPECT_TRUE(eventually([&] { return integer("SELECT count(*) FROM outbox") == 0; }));
  EXPECT_EQ(sent_copies("an hour from now"), 1u);
}

// Wakes given while a delivery is under way end in one early tick after it: a row that fell due
// meanwhile goes out at once, and then the ticker waits out its period again.
TEST_F(SendTest, WakesDuringADeliveryGiveOneEarlyTickAfterIt) {
  int64_t account_id = account("wakes@example.com");
  start_ticker(std::chrono::hours(1));
  Answer slow = send(draft(account_id, "slow@example.com", "slow to deliver", 0));
  ASSERT_TRUE(slow.ok) << slow.text;
  // The second message has to be queued while the first is in delivery. Without this wait both
  // rows could be picked up by the same tick, and no wake would fall into a delivery.
  ASSERT_TRUE(eventually([&] {
    auto db = state_->db.lock();
    return state_->outbox_marks.in_delivery.contains(std::stoll(slow.text));
  }));
  Answer meanwhile = send(draft(account_id, "bob@example.com", "due meanwhile", 0));
  ASSERT_TRUE(meanwhile.ok) << meanwhile.text;
  // These come on top of the wake from the send above, so several signals are pending when the
  // delivery ends.
  for (int i = 0; i < 3; ++i) state_->ticker_wake->signal();
  // With a period of one hour, arrival within the limit proves that a pending wake caused the
  // tick.
  EXPECT_TRUE(eventually([&] { return delivered_with("due meanwhile") == 1; }));
  // The early tick must not pick up the first message again.
  EXPECT_EQ(delivered_with("slow to deliver"), 1u);
  ASSERT_TRUE(eventually([&] { return integer("SELECT count(*) FROM outbox") == 0; }));
  // Every delivery ends with a tick of its own, given just after its row is removed; it finds
  // nothing due and must pass before the next row is queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Queued without a wake: only the next period's tick would send it.
  queue(account_id, "no tick left", {"bob@example.com"});
  // The row is due from the start, as queue() defaults to time 0. If one of the earlier signals
  // had been kept for a second tick, the message would go out during this half second.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(delivered_with("no tick left"), 0u);
}

// Files picked with "Attach" come first, then the forwarded message's attachments (fetched from
// the server, numbered as the reader lists them: the original's picture has a Content-ID but no
// HTML shows it, so it is listed first), and the inline picture sits beside the HTML.
TEST_F(SendTest, GathersPickedForwardedAndInlineParts) {
  int64_t account_id = account("gather@example.com");
  // Four parts, of which the plain text is the body. The other three are the attachments: the
  // picture is index 0, first.pdf is 1 and second.csv is 2.
  const std::string original =
      "From: x@example.com\r\nSubject: forward me\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--b\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Disposition: inline\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nUE5H\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"first.pdf\"\r\nContent-Disposition: attachment\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nUERG\r\n"
      "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"second.csv\"\r\n\r\na,b\r\n"
      "--b--\r\n";
  // The message text is a parameter taken by value, so the coroutine keeps its own copy across
  // every co_await.
  auto uid = run_task(runtime_, [](std::string raw) -> asio::awaitable<Result<uint32_t>> {
    LP_CO_ASSIGN(auto session, co_await login());
    LP_CO_TRY(co_await session->append("INBOX", "", raw));
    LP_CO_TRY(co_await session->select("INBOX"));
    LP_CO_ASSIGN(auto uids, co_await session->uid_search("SUBJECT \"forward me\""));
    co_return uids.back();
  }(original));
  ASSERT_TRUE(uid.ok()) << uid.error();
  // Ties local message 77 to the copy on the server through folder path and uid, which is what
  // fetching its attachments depends on. The inbox row is added here because account() creates
  // just the Sent folder.
  exec("INSERT INTO folders (account_id, path, name, role) VALUES (" + std::to_string(account_id) +
       ", 'INBOX', 'Inbox', 'inbox');"
       "INSERT INTO messages (id, account_id, date) VALUES (77, " +
       std::to_string(account_id) +
       ", 1);"
       "INSERT INTO message_folders (message_id, folder_id, uid) SELECT 77, id, " +
       std::to_string(*uid) + " FROM folders WHERE path = 'INBOX' AND account_id = " + std::to_string(account_id) +
       ";");
  TempDir files;
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // the file is used.
  std::ofstream(files / "notes.txt") << "picked";
  // Stands in for choosing the file with "Attach". Without this row the path is refused, as the
  // "not picked" case of the next test shows.
  exec("INSERT INTO picked_files (path) VALUES ('" + (files / "notes.txt").string() + "')");

  // The time is far beyond the fake clock and also larger than a signed 32-bit integer can hold,
  // so reading it back unchanged shows that it is kept in 64 bits.
  json d = draft(account_id, "Bob <bob@example.com>; carol@example.com", "gathered", 4'000'000'000);
  d["bcc"] = "hidden@example.com";
  d["inReplyTo"] = "parent@example.com";
  d["attachments"] = {(files / "notes.txt").string()};
  // Out of order and with a repeat on purpose: the parts must follow this list as given, so
  // second.csv, first.pdf, second.csv.
  d["forwarded"] = {{"messageId", 77}, {"indexes", {2, 1, 2}}};
  // The draft's HTML does not refer to this cid, yet the picture is still expected in the message.
  d["inlineImages"] = {{{"cid", "sig"}, {"dataUrl", "data:image/gif;base64,R0lGODlh"}}};
  Answer answer = send(d);
  ASSERT_TRUE(answer.ok) << answer.text;

  auto db = state_->db.lock();
  auto row = db->query_row(
                   "SELECT raw, send_after, mail_from, recipients, to_list, subject FROM outbox WHERE id = ?1",
                   [](const db::Row& r) {
                     return std::tuple(r.blob(0), r.int64(1), r.text(2), r.text(3), r.text(4), r.text(5));
                   },
                   static_cast<int64_t>(std::stoll(answer.text)))
                 .value();
  // The send at the end of the test waits for a command that needs the database, so the lock must
  // be released before it.
  db.unlock();
  auto& [raw, send_after, mail_from, recipients, to_list, subject] = row;
  EXPECT_EQ(send_after, 4'000'000'000);
  EXPECT_EQ(mail_from, "gather@example.com");
  // The envelope lists bare addresses, first those of "to" and then the bcc one, while to_list
  // keeps the text as it was typed.
  EXPECT_EQ(recipients, "[\"bob@example.com\",\"carol@example.com\",\"hidden@example.com\"]");
  EXPECT_EQ(to_list, "Bob <bob@example.com>; carol@example.com");
  EXPECT_EQ(subject, "gathered");
  // A bcc address belongs in the envelope alone. Anywhere in the raw message it would be shown to
  // the other recipients.
  EXPECT_EQ(raw.find("hidden"), std::string::npos);
  // Two independent parsers must read the same structure, so a message that just one of them
  // tolerates fails here.
  json read = read_back_with_python(raw);
  EXPECT_EQ(read, read_back_with_gmime(raw));
  EXPECT_EQ(read["from"], json::array({json::array({"Alice", "gather@example.com"})}));
  EXPECT_EQ(read["in-reply-to"], json{"parent@example.com"});
  // An id of its own in the sender's domain, which the recipient's reply can name.
  ASSERT_EQ(read["message-id"].size(), 1u);
  const std::string id = read["message-id"][0];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}@example\\.com"))) << id;
  const json& parts = read["body"]["parts"];
  // The body, one picked file and three forwarded parts make five.
  ASSERT_EQ(parts.size(), 5u);
  // Part 0 is the body. Its second child groups the HTML with the picture, and the picture is the
  // second entry of that group.
  EXPECT_EQ(parts[0]["parts"][1]["parts"][1]["cid"], "sig");
  EXPECT_EQ(parts[0]["parts"][1]["parts"][1]["type"], "image/gif");
  std::vector<std::tuple<std::string, std::string, std::string>> files_seen;
  for (size_t i = 1; i < parts.size(); ++i)
    files_seen.emplace_back(parts[i]["filename"], parts[i]["type"],
                            *net::base64_decode(parts[i]["content"].get<std::string>()));
  EXPECT_EQ(files_seen,
            (std::vector<std::tuple<std::string, std::string, std::string>>{{"notes.txt", "text/plain", "picked"},
                                                                            {"second.csv", "text/csv", "a,b"},
                                                                            {"first.pdf", "application/pdf", "PDF"},
                                                                            {"second.csv", "text/csv", "a,b"}}));

  // The original has attachments 0 to 2, so 3 is the first index out of range. The rest of the
  // draft is unchanged from the one accepted above.
  d["forwarded"]["indexes"] = {3};
  EXPECT_EQ(send(d), rejected("An attachment of the forwarded message could not be read."));
}

// Every refusal leaves the outbox as it was.
TEST_F(SendTest, RefusalsStoreNothing) {
  int64_t account_id = account("refuse@example.com");
  int64_t no_imap = account("noimap-send@example.com", "starttls", std::nullopt, false);
  TempDir files;
  std::ofstream(files / "gone.txt") << "soon gone";
  exec("INSERT INTO picked_files (path) VALUES ('" + (files / "gone.txt").string() + "')");
  std::filesystem::remove(files / "gone.txt");
  // The file exists and can be read, so the missing picked_files row is the one reason left to
  // refuse it.
  std::ofstream(files / "unpicked.txt") << "never picked";

  struct Case {
    std::string label;
    json draft;
    std::string error;
  };
  // Takes the draft by value, so base stays intact and each case differs from it in a single key.
  auto with = [&](json d, const char* key, json value) {
    d[key] = std::move(value);
    return d;
  };
  const json base = draft(account_id, "bob@example.com", "refused", 0);
  // Errors are compared as whole strings, so a change of wording breaks a case. In the jpg case
  // the type name alone is at fault: the payload is the one the gathering test sends as image/gif.
  // The recipient " ; " splits into nothing but blanks and counts as none.
  const std::vector<Case> cases = {
      {"unknown account", draft(999, "bob@example.com", "x", 0), "Query returned no rows"},
      {"not picked", with(base, "attachments", {(files / "unpicked.txt").string()}),
       (files / "unpicked.txt").string() + " was not chosen with \"Attach\". Remove it and attach it again."},
      {"picked, then deleted", with(base, "attachments", {(files / "gone.txt").string()}),
       "Could not read gone.txt: No such file or directory"},
      {"forwarded message that does not exist", with(base, "forwarded", {{"messageId", 5}, {"indexes", {0}}}),
       "This message no longer exists."},
      {"jpg data URL", with(base, "inlineImages", {{{"cid", "c"}, {"dataUrl", "data:image/jpg;base64,R0lGODlh"}}}),
       "The picture must be a PNG, JPEG or GIF image."},
      {"bad recipient", with(base, "to", "bob@example.com, not an address"),
       "\"not an address\" is not a valid email address."},
      {"no recipient", with(base, "to", " ; "), "Add at least one recipient."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(send(c.draft), rejected(c.error));
  }
  // Built by hand because draft() always sets "to". The html is empty as well, but the error must
  // name the absent field.
  Answer missing =
      call("send_message",
           json{{"draft", {{"accountId", account_id}, {"subject", "s"}, {"html", ""}, {"sendAt", 0}}}}.dump());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("missing field `to`"), std::string::npos) << missing.text;
  // One count after all the refusals is enough: a row left behind by any of them would still be
  // there, as no ticker runs to remove it.
  EXPECT_EQ(integer("SELECT count(*) FROM outbox"), 0);

  // An empty forward list does not reach the server: this account has none.
  Answer sent = send(with(draft(no_imap, "bob@example.com", "no forward", 0), "forwarded",
                          {{"messageId", 5}, {"indexes", json::array()}}));
  EXPECT_TRUE(sent.ok) << sent.text;
}

}  // namespace
}  // namespace larkpost::testing
