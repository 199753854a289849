/*
 * Sends queued messages to local mail servers and checks what each outcome leaves behind. A test
 * queues an outbox row for an account, then either delivers it directly or lets the background
 * ticker find it, and afterwards looks at the row, the server's received messages and the events
 * sent to the desktop. Two sets in outbox_marks track rows that are being delivered and rows that
 * went out but could not be deleted. While the ticker runs, the tests read those sets under the
 * database lock, because the ticker changes them from another thread.
 */
#include "sending_fixture.h"
#include "smtp/transport.h"

#include <asio/ip/tcp.hpp>

namespace larkpost::testing {
namespace {

using nlohmann::json;

TEST_F(SendingTest, OutboxRowsListAndCancel) {
  int64_t account_id = account("list@example.com");
  // Queued in the reverse of their due order, so sorting by id would give a different list from
  // sorting by send time.
  int64_t later = queue(account_id, "later", {"a@example.com", "b@example.com"}, 500);
  int64_t sooner = queue(account_id, "sooner", {"c@example.com"}, 100);
  // A recipients list with a non-text entry must read as empty as a whole, not as the entries that
  // happen to be usable.
  exec("UPDATE outbox SET recipients = '[1, \"x\"]' WHERE id = " + std::to_string(sooner));
  {
    auto db = state_->db.lock();
    // At 499 the row due at 100 is ready and the one due at 500 is not yet.
    auto due = sending::due_outbox_rows(*db, 499).value();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].id, sooner);
    EXPECT_TRUE(due[0].recipients.empty());
    EXPECT_EQ(db->query_row(
                    "SELECT recipients FROM outbox WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, later)
                  .value(),
              "[\"a@example.com\",\"b@example.com\"]");
  }
  // The "to" text does not come from the recipients column: the sooner row still shows its address
  // after that column was overwritten, and the later row shows just the first of its two
  // recipients.
  EXPECT_EQ(call("list_outbox"),
            resolved("[{\"id\":" + std::to_string(sooner) + ",\"accountId\":" + std::to_string(account_id) +
                     ",\"to\":\"c@example.com\",\"subject\":\"sooner\",\"sendAt\":100,\"attempts\":0,\"lastError\":"
                     "null},{\"id\":" +
                     std::to_string(later) + ",\"accountId\":" + std::to_string(account_id) +
                     ",\"to\":\"a@example.com\",\"subject\":\"later\",\"sendAt\":500,\"attempts\":0,\"lastError\":"
                     "null}]"));
  EXPECT_EQ(call("cancel_send", "{\"id\":" + std::to_string(later) + "}"), resolved("true"));
  // Cancelling the same row again finds nothing to remove and answers false; it is not an error.
  EXPECT_EQ(call("cancel_send", "{\"id\":" + std::to_string(later) + "}"), resolved("false"));
  // A row on its way is not taken back.
  state_->outbox_marks.in_delivery.insert(sooner);
  EXPECT_EQ(call("cancel_send", "{\"id\":" + std::to_string(sooner) + "}"), resolved("false"));
  EXPECT_EQ(integer("SELECT count(*) FROM outbox"), 1);
}

// Password sign-in over STARTTLS and over implicit TLS; the copy lands in Dovecot's Sent folder,
// each recipient's use count rises by 5 per message and the row is gone.
TEST_F(SendingTest, DeliversAndStoresTheSentCopy) {
  for (std::string security : {"starttls", "tls"}) {
    SCOPED_TRACE(security);
    int64_t account_id = account(security + "@example.com", security);
    std::string subject = "delivered over " + security;
    // Bob is listed twice on purpose: the envelope must keep both entries, and both count towards
    // his contact.
    int64_t id = queue(account_id, subject, {"bob@example.com", "carol@example.com", "bob@example.com"});
    deliver(id);
    EXPECT_EQ(integer("SELECT count(*) FROM outbox WHERE id = " + std::to_string(id)), 0);
    EXPECT_TRUE(state_->outbox_marks.in_delivery.empty());
    EXPECT_EQ(sent_copies(subject), 1u);
    EXPECT_EQ(desktop_.payloads("outbox-changed").back(), std::to_string(id));
  }
  auto received = delivered();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]["from"], "alice@example.com");
  EXPECT_EQ(received[0]["to"], (json{"bob@example.com", "carol@example.com", "bob@example.com"}));
  EXPECT_EQ(received[0]["login"], "alice");
  // Two messages with two entries of 5 each make 2 * 2 * 5 = 20 for Bob; Carol, listed once in
  // each, gets 2 * 5 = 10.
  EXPECT_EQ(integer("SELECT use_count FROM contacts WHERE address = 'bob@example.com'"), 20);
  EXPECT_EQ(integer("SELECT use_count FROM contacts WHERE address = 'carol@example.com'"), 10);
  EXPECT_TRUE(desktop_.payloads("send-failed").empty());
  EXPECT_TRUE(desktop_.payloads("sent-copy-failed").empty());
  EXPECT_TRUE(desktop_.payloads("mail-changed").empty());
}

// Each failed attempt is recorded and retried later (1, 2, ... minutes, at most 30), and reported.
TEST_F(SendingTest, FailedAttemptsAreRecordedAndRetried) {
  int64_t refused = queue(account("refused@example.com"), "refused", {"nobody@example.com"});
  deliver(refused);
  const std::string refusal =
      "The outgoing server did not accept the message: permanent error (550): 5.1.1 No such user here";
  EXPECT_EQ(integer("SELECT attempts FROM outbox WHERE id = " + std::to_string(refused)), 1);
  EXPECT_EQ(integer("SELECT send_after FROM outbox WHERE id = " + std::to_string(refused)), clock_.now->load() + 60);
  // The ordered JSON type keeps id, subject, error in this order; the plain one would sort the
  // keys, and the text would not match the payload.
  EXPECT_EQ(desktop_.payloads("send-failed"),
            (std::vector<std::string>{
                nlohmann::ordered_json({{"id", refused}, {"subject", "refused"}, {"error", refusal}}).dump()}));
  // The next failure is number 36, which would mean 36 minutes; the limit makes it 30 * 60 = 1800
  // seconds.
  exec("UPDATE outbox SET attempts = 35 WHERE id = " + std::to_string(refused));
  deliver(refused);
  EXPECT_EQ(integer("SELECT attempts FROM outbox WHERE id = " + std::to_string(refused)), 36);
  EXPECT_EQ(integer("SELECT send_after FROM outbox WHERE id = " + std::to_string(refused)),
            clock_.now->load() + 30 * 60);

  struct Case {
    std::string label;
    int64_t account_id;
    std::vector<std::string> recipients;
    std::string error;
  };
  // The account functions run while this table is being built, so every account is already in its
  // broken state before the first delivery starts.
  const std::vector<Case> cases = {
      {"no recipients", account("empty@example.com"), {}, "missing destination address, invalid envelope"},
      {"bad recipient", account("bad@example.com"), {"no-at-sign"}, "Missing domain or user"},
      {"no smtp server",
       [&] {
         int64_t id = account("nosmtp@example.com");
         // Removes the server settings after the account was made, so the delivery fails before it
         // has anything to connect to.
         exec("UPDATE accounts SET settings = json_remove(settings, '$.smtp') WHERE id = " + std::to_string(id));
         return id;
       }(),
       {"x@example.com"},
       "This account has no outgoing (SMTP) server."},
      {"wrong password",
       [&] {
         int64_t id = account("wrong@example.com");
         // Replaces the stored password, so the server itself refuses the sign-in and its 535
         // reply ends up in last_error.
         EXPECT_TRUE(accounts::keyring_set_secret(keyring_, "wrong@example.com", "nope"));
         return id;
       }(),
       {"x@example.com"},
       "The outgoing server did not accept the message: permanent error (535): 5.7.8 Authentication credentials "
       "invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    int64_t id = queue(c.account_id, c.label, c.recipients);
    deliver(id);
    // Taken after deliver and released at the end of each round, so the next queue and deliver can
    // use the database.
    auto db = state_->db.lock();
    EXPECT_EQ(db->query_row(
                    "SELECT last_error FROM outbox WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, id)
                  .value(),
              c.error);
  }
  EXPECT_TRUE(delivered().empty());
}

// The message went out: a copy or bookkeeping failure is reported as such, never as a failed
// delivery, and the message is never sent again.
TEST_F(SendingTest, AfterTheTransferNothingSendsItAgain) {
  int64_t bad_imap = account("badimap@example.com");
  // Breaks just the IMAP side: the message still goes out, and the failure comes when its copy is
  // stored.
  exec("UPDATE accounts SET settings = json_set(settings, '$.imap.port', 1) WHERE id = " + std::to_string(bad_imap));
  int64_t copy_failed = queue(bad_imap, "copy fails", {"bob@example.com"});
  deliver(copy_failed);
  // The row is gone although the copy failed; keeping it would send the message a second time.
  EXPECT_EQ(integer("SELECT count(*) FROM outbox WHERE id = " + std::to_string(copy_failed)), 0);
  auto copy_events = desktop_.payloads("sent-copy-failed");
  ASSERT_EQ(copy_events.size(), 1u);
  EXPECT_EQ(json::parse(copy_events[0])["id"], copy_failed);
  EXPECT_EQ(json::parse(copy_events[0])["subject"], "copy fails");
  EXPECT_TRUE(desktop_.payloads("send-failed").empty());

  // No Sent folder, no IMAP server, a Google account: no copy and nothing reported.
  int64_t no_sent = account("nosent@example.com", "starttls", std::nullopt, true, false);
  int64_t no_imap = account("noimap@example.com", "starttls", std::nullopt, false, true);
  int64_t google = account("google@example.com");
  // The IMAP host name is what marks a Google account here. Gmail files sent mail by itself, so a
  // stored copy would be a duplicate.
  exec("UPDATE accounts SET settings = json_set(settings, '$.imap.host', 'imap.gmail.com') WHERE id = " +
       std::to_string(google));
  for (int64_t account_id : {no_sent, no_imap, google}) deliver(queue(account_id, "no copy", {"bob@example.com"}));
  // Still the single event from the broken IMAP account above.
  EXPECT_EQ(desktop_.payloads("sent-copy-failed").size(), 1u);

  // The row cannot be deleted: it is remembered as delivered, never picked again, and removed once
  // the database lets it go.
  exec("CREATE TRIGGER keep_outbox BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  int64_t stuck = queue(account("stuck@example.com"), "stuck", {"bob@example.com"});
  deliver(stuck);
  EXPECT_TRUE(state_->outbox_marks.delivered.contains(stuck));
  // Cancelling answers false although the row still exists, since the message can no longer be
  // taken back.
  EXPECT_EQ(call("cancel_send", "{\"id\":" + std::to_string(stuck) + "}"), resolved("false"));
  sending::TickerOptions ticker{options_, std::chrono::milliseconds(50)};
  runtime_.spawn(sending::run_background_ticker(app_, ticker));
  // Gives the 50 ms ticker time for several passes over the stuck row. A second sending would show
  // in the delivered count at the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(integer("SELECT count(*) FROM outbox WHERE id = " + std::to_string(stuck)), 1);
  exec("DROP TRIGGER keep_outbox;");
  EXPECT_TRUE(eventually([&] { return integer("SELECT count(*) FROM outbox") == 0; }));
  // The mark is waited for separately from the row, as it may be cleared a moment after the
  // delete.
  EXPECT_TRUE(eventually([&] {
    auto db = state_->db.lock();
    return state_->outbox_marks.delivered.empty();
  }));
  // One for the broken IMAP account, three without a copy and one stuck: 1 + 3 + 1 = 5. A repeat
  // would raise it.
  EXPECT_EQ(delivered().size(), 5u);
  EXPECT_TRUE(desktop_.payloads("send-failed").empty());
}

// A server that accepts the connection and then says nothing costs one capped attempt; the ticker
// goes on waking snoozes meanwhile.
TEST_F(SendingTest, SilentServerNeitherFreezesTheTickerNorTheOutbox) {
  asio::io_context silent_io;
  // Port 0 lets the system choose a free port, which the account is given below through
  // local_endpoint.
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::address_v4::loopback(), 0});
  // Keeps the accepted sockets open. If they were dropped, the connection would close and the
  // delivery would fail at once instead of waiting for the cap.
  std::vector<asio::ip::tcp::socket> held;
  std::function<void()> accept_next = [&] {
    silent.async_accept([&](asio::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      held.push_back(std::move(s));
      accept_next();
    });
  };
  // Must come before the thread starts: run() returns immediately when the context has no pending
  // work.
  accept_next();
  std::thread silent_thread([&] { silent_io.run(); });

  int64_t account_id = account("silent@example.com", "none", silent.local_endpoint().port());
  int64_t id = queue(account_id, "into the void", {"bob@example.com"});
  // Has to be set before the options go into the ticker's own.
  options_.cap = std::chrono::seconds(2);
  sending::TickerOptions ticker{options_, std::chrono::milliseconds(100)};
  runtime_.spawn(sending::run_background_ticker(app_, ticker));
  // Waits until the delivery is really hanging, so the snooze below is tested during it and not
  // before.
  EXPECT_TRUE(eventually([&] {
    auto db = state_->db.lock();
    return state_->outbox_marks.in_delivery.contains(id);
  }));
  // A read message whose snooze ended at time 1, long past, so the next pass must wake it and mark
  // it unread.
  exec("INSERT INTO messages (account_id, date, unread, snoozed_until) VALUES (" + std::to_string(account_id) +
       ", 1, 0, 1)");
  // One second is shorter than the 2-second cap, so a ticker that waited for the delivery to end
  // would miss it.
  EXPECT_TRUE(eventually([&] { return !desktop_.payloads("mail-changed").empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(integer("SELECT unread FROM messages"), 1);
  EXPECT_TRUE(eventually([&] { return !desktop_.payloads("send-failed").empty(); }));
  EXPECT_EQ(json::parse(desktop_.payloads("send-failed")[0])["error"],
            "The outgoing server did not accept the message: the delivery did not finish within 2 seconds");
  EXPECT_EQ(integer("SELECT attempts FROM outbox"), 1);

  // The pending accept would keep run() going forever, so the context is stopped before the thread
  // is joined.
  silent_io.stop();
  silent_thread.join();
}

// The plain-text gate and the connection read the host the same way: a loopback name written
// with blanks and capitals still reaches the local server, and "localhost" only this computer.
TEST_F(SendingTest, PlainTextUsesTheCheckedHost) {
  auto t = smtp::smtp_transport({"  LocalHost ", smtp_port("plain"), net::Security::None, "alice"},
                                net::Password{imap_password_});
  ASSERT_TRUE(t.ok()) << t.error();
  // The transport keeps the trimmed, lower-case host, so the connection uses the same text that
  // was checked.
  EXPECT_EQ(t->host, "localhost");
  auto sent =
      run_task(runtime_, smtp::send_message(*t, {"alice@example.com", {"bob@example.com"}}, "Subject: x\r\n\r\nx\r\n"));
  EXPECT_TRUE(sent.ok()) << sent.error();
  // Resolving is checked on its own as well, with capitals: each address found must be a loopback
  // one, not merely the first.
  auto endpoints = run_task(runtime_, net::resolve_server("LOCALHOST", 25));
  ASSERT_TRUE(endpoints.ok());
  for (const auto& e : *endpoints) EXPECT_TRUE(e.address().is_loopback());
}

}  // namespace
}  // namespace larkpost::testing
