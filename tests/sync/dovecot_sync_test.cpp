// The sync steps against a real Dovecot on 127.0.0.1: folders, new mail in chunks, changes made
// by another connection, UIDVALIDITY resets, new INBOX mail, moved copies and bodies.
#include "accounts/secrets.h"
#include "actions/raw_message.h"
#include "db/settings.h"
#include "imap/dovecot_fixture.h"
#include "ipc/json_write.h"
#include "ipc/server_settings.h"
#include "parse/headers.h"
#include "parse/message.h"
#include "program/all_commands.h"
#include "rules/rules.h"
#include "store/mail_fixture.h"
#include "store/pending_ops.h"
#include "support/command_harness.h"
#include "sync/bodies.h"
#include "sync/messages.h"
#include "sync/sender_checks.h"

#include <algorithm>

namespace larkpost::sync {
namespace {

// Flattens progress into strings such as "headers 200/450 Inbox" and puts "changed" between them
// in order of arrival, so a test can compare a whole sequence at once. An empty message leaves the
// space at the end, as in "folders 0/0 ". New mail is kept apart in `notified`.
struct RecordingSink : SyncEventSink {
  void progress(ipc::SyncProgress p) override {
    events.push_back(p.phase + " " + std::to_string(p.done) + "/" + std::to_string(p.total) + " " + p.message);
  }
  void new_mail(int64_t, std::vector<NewMailItem> items) override { notified.push_back(std::move(items)); }
  void changed(int64_t) override { events.push_back("changed"); }

  // Empties the list as it hands it over, so the next call shows just what came since. `notified`
  // is left as it is and keeps growing through a test.
  std::vector<std::string> take() { return std::exchange(events, {}); }
  std::vector<std::string> events;
  std::vector<std::vector<NewMailItem>> notified;
};

// `extra` holds further header lines and must bring its own CRLF, since the blank line that ends
// the headers follows it directly. The date is the same for every mail, so a test that depends on
// order by date has to set dates itself.
std::string mail(const std::string& from, const std::string& subject, const std::string& message_id,
                 const std::string& extra = "") {
  return "From: " + from + "\r\nTo: alice@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + message_id +
         ">\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n" + extra + "\r\nBody of " + subject + "\r\n";
}

// Two logins to one mailbox: the sync runs on `session`, while `other` plays a second mail client
// whose changes the sync must discover. `f` holds the local store and `memory` is carried from one
// pass to the next, so a test can follow the same account over several passes.
class SyncDovecot : public imap::DovecotTest {
 protected:
  void SetUp() override {
    DovecotTest::SetUp();
    account = f.account("alice@example.com");
    // Commands sent through the dispatcher are given the App and not `session`, so the account's
    // row and the keyring must lead them to the same server and login.
    ipc::AccountSettings settings;
    settings.imap = net::ServerSettings{"127.0.0.1", port("plain"), net::Security::None, "alice"};
    std::string json;
    ipc::write_json(json, settings);
    // The JSON is placed between single quotes in the SQL, so the settings must not contain one.
    f.exec("UPDATE accounts SET settings = '" + json + "' WHERE id = " + std::to_string(account));
    ASSERT_TRUE(
        accounts::keyring_set_secret(f.app().keyring(), "alice@example.com", std::get<net::Password>(password()).text)
            .ok());
    session = login();
    other = login();
    ASSERT_TRUE(session && other);
  }

  // Delivers through `other`, so `session` learns of the mail from its next pass. A failed ASSERT
  // returns from this helper but not from the test that called it.
  void append(const std::string& path, const std::string& message, const std::string& flags = "") {
    auto appended = run(other->append(path, flags, message));
    ASSERT_TRUE(appended.ok()) << appended.error();
  }

  // Commands the session does not offer (CREATE, DELETE), on a connection of their own.
  void raw(std::vector<std::string> commands) {
    // The lambda's captures live in the closure, not in the coroutine, so the closure has to
    // outlive it. Calling it inside the argument of `run` keeps the temporary alive until `run`
    // has returned.
    auto done = run([&]() -> asio::awaitable<Status> {
      LP_CO_ASSIGN(auto endpoints, co_await net::resolve("127.0.0.1", port("plain")));
      LP_CO_ASSIGN(auto connection, co_await net::Connection::connect(endpoints));
      imap::Client client(std::move(connection));
      LP_CO_TRY(co_await client.skip_greeting());
      // The password is sent as an IMAP quoted string; making one can fail, so it is done before
      // the LOGIN line is put together.
      LP_CO_ASSIGN(std::string secret, imap::quoted(std::get<net::Password>(password()).text));
      LP_CO_TRY(co_await client.run("LOGIN alice " + secret));
      for (const auto& command : commands) LP_CO_TRY(co_await client.run(command));
      co_return Status{};
    }());
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // Passes remember the folders as a round's do.
  Status sync_all() { return run(sync_folders(f.state(), *session, account, sink, memory)); }

  // A path the store does not have fails the test and yields an empty folder, so the caller can
  // carry on. It locks the database itself, so it must not be called with that lock held.
  StoredFolder stored(const std::string& path) {
    auto db = f.lock();
    auto row = db->query_row(
        "SELECT id, name FROM folders WHERE account_id = ?1 AND path = ?2",
        [](const db::Row& r) { return std::pair(r.int64(0), r.text(1)); }, account, path);
    EXPECT_TRUE(row.ok()) << path;
    return row.ok() ? StoredFolder{path, row->first, row->second} : StoredFolder{};
  }

  // Binds the account as ?1 and returns the query's integer, whatever it means: tests also read
  // `uid_validity` and `favorite` through it.
  int64_t count(const std::string& sql) { return f.integer(sql, account); }
  // Ids are stored without their angle brackets: the mail sent with <1@x> is found as `1@x`. The
  // message must exist, as the result is unwrapped unchecked.
  int64_t message_with_id(const std::string& message_id) {
    auto db = f.lock();
    return db
        ->query_row(
            "SELECT id FROM messages WHERE message_id = ?1", [](const db::Row& r) { return r.int64(0); }, message_id)
        .value();
  }

  testing::MailFixture f;
  RecordingSink sink;
  // Outlives the single pass on purpose: what one pass leaves here, the next may use in place of
  // asking again.
  FolderMemory memory;
  int64_t account = 0;
  imap::SessionPtr session, other;
};

TEST_F(SyncDovecot, FoldersMirrorTheServer) {
  // Mailbox names travel in IMAP's modified UTF-7, where `&APw-` is ü, so this one must come out
  // as Entwürfe. Parent/Child must be shown by its last part alone.
  raw({"CREATE \"Entw&APw-rfe\"", "CREATE \"Parent/Child\"", "CREATE \"Gone\""});
  auto first = run(sync_folder_list(f.state(), *session, account, sink));
  ASSERT_TRUE(first.ok()) << first.error();
  std::vector<std::string> names;
  for (const auto& folder : *first) names.push_back(folder.name);
  // The inbox comes first and is shown as Inbox, although its path is INBOX.
  EXPECT_EQ(names.front(), "Inbox");
  for (const char* name : {"Entwürfe", "Child", "Gone", "Sent", "Trash", "Drafts", "Archive"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  // The folder step has no total to report, hence 0/0, and tells of its changes once, not once per
  // folder.
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"folders 0/0 ", "changed"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE account_id = ?1 AND role = 'sent' AND path = 'Sent'"), 1);
  // The inbox is made a favourite without the user asking; no other folder with that role may
  // appear.
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE account_id = ?1 AND favorite = 1 AND role = 'inbox'"), 1);

  // The user's favourite survives; a mailbox the server no longer lists goes with its mail.
  f.exec("UPDATE folders SET favorite = 1 WHERE path = 'Parent/Child'");
  // The message exists in the store alone. Its id is taken while the folder is still there, to
  // show afterwards that the message went with it.
  const int64_t lost = f.message(account, stored("Gone").id, 1);
  raw({"DELETE \"Gone\""});
  ASSERT_TRUE(run(sync_folder_list(f.state(), *session, account, sink)).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE account_id = ?1 AND path = 'Gone'"), 0);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM messages WHERE id = ?1", lost), 0);
  EXPECT_EQ(count("SELECT favorite FROM folders WHERE account_id = ?1 AND path = 'Parent/Child'"), 1);
}

// A LIST answer that lacks INBOX is cut short: no folder, and none of its mail, is removed.
TEST_F(SyncDovecot, ListWithoutInboxRemovesNothing) {
  const int64_t kept = f.message(account, f.folder(account, "INBOX", "inbox"), 1);
  // The script fixes the client's tags: LOGIN has to be its first command and LIST its second. The
  // answer ends with OK and names Work but no INBOX, so it looks complete and is not.
  testing::ScriptedServer server({testing::S("* OK ready"), testing::C("A1 LOGIN"), testing::S("A1 OK"),
                                  testing::C("A2 LIST \"\" *"), testing::S("* LIST () \"/\" Work"),
                                  testing::S("A2 OK")});
  auto partial =
      run(imap::connect_imap({"127.0.0.1", server.port(), net::Security::None, "alice"}, net::Password{"secret"}));
  ASSERT_TRUE(partial.ok()) << partial.error();
  ASSERT_TRUE(run(sync_folder_list(f.state(), **partial, account, sink)).ok());
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM messages WHERE id = ?1", kept), 1);
  // INBOX is kept and Work is still added, which makes two: a short answer may add folders but not
  // remove them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE account_id = ?1"), 2);
}

TEST_F(SyncDovecot, NewMailArrivesInChunksNewestFirst) {
  // With chunks of 200, the 450 mails split into UIDs 450 to 251, 250 to 51 and 50 to 1. The last,
  // smaller chunk shows that the rest is not dropped.
  for (int n = 1; n <= 450; ++n)
    append("INBOX", mail("Sender <s@example.org>", std::string("Mail ").append(std::to_string(n)),
                         std::string("m").append(std::to_string(n)).append("@x")));
  ASSERT_TRUE(sync_all().ok());
  auto events = sink.take();
  // The first two events belong to the folder list. Three chunks with two events each fill places
  // 2 to 7, and the bodies follow from place 8.
  std::vector<std::string> headers(events.begin() + 2, events.begin() + 8);
  EXPECT_EQ(headers, (std::vector<std::string>{"headers 200/450 Inbox", "changed", "headers 400/450 Inbox", "changed",
                                               "headers 450/450 Inbox", "changed"}));
  // The 60 newest bodies follow the INBOX at once, 20 at a time.
  std::vector<std::string> bodies(events.begin() + 8, events.begin() + 14);
  // The total counts the 450 messages that still lack a body, not the 60 this pass will fetch, so
  // the progress ends at 60/450.
  EXPECT_EQ(bodies, (std::vector<std::string>{"bodies 20/450 ", "changed", "bodies 40/450 ", "changed",
                                              "bodies 60/450 ", "changed"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1"), 450);
  // The first chunk held the highest UIDs.
  EXPECT_EQ(count("SELECT MIN(uid) FROM (SELECT mf.uid FROM message_folders mf JOIN messages m ON m.id = mf.message_id "
                  "WHERE m.account_id = ?1 ORDER BY m.id LIMIT 200)"),
            251);
  // Matching on the text shows that the bodies were stored with their content and not as empty
  // rows.
  EXPECT_EQ(count("SELECT COUNT(*) FROM bodies b JOIN messages m ON m.id = b.message_id WHERE m.account_id = ?1 AND "
                  "b.plain LIKE 'Body of Mail%'"),
            60);
  EXPECT_TRUE(sink.notified.empty());  // the INBOX's first download announces nothing

  // A second pass finds nothing new and fetches nothing again.
  ASSERT_TRUE(sync_all().ok());
  // Still 450: a message downloaded twice would show up here as an extra row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1"), 450);
}

// The chunks of new mail are committed without a flush, but whatever the user saves between them
// (or after them) is flushed again.
TEST_F(SyncDovecot, UserDataBetweenChunksStaysFullyDurable) {
  // One more than a chunk holds, so the headers come in two chunks, of 200 and of 1.
  for (int n = 1; n <= 201; ++n)
    append("INBOX", mail("Sender <s@example.org>", std::string("Mail ").append(std::to_string(n)),
                         std::string("m").append(std::to_string(n)).append("@x")));
  // Looks at the connection's setting at the moment a chunk is reported, which is when other code
  // could next write to the store. Looking after the pass would miss a setting left lowered
  // between chunks.
  struct DurabilitySink : RecordingSink {
    explicit DurabilitySink(testing::MailFixture& fixture) : f(fixture) {}
    void progress(ipc::SyncProgress p) override {
      // The folder list and the bodies report progress too; without this test their readings would
      // be mixed in and the count would no longer match the chunks.
      if (p.phase != "headers") return;
      // Locking here works because the sync reports its progress with the database released; if it
      // reported while holding the lock, this would wait on its own caller.
      auto db = f.lock();
      modes.push_back(db->query_row("PRAGMA synchronous", [](const db::Row& r) { return r.int64(0); }).value());
    }
    testing::MailFixture& f;
    std::vector<int64_t> modes;
  } durability(f);
  ASSERT_TRUE(run(sync_folders(f.state(), *session, account, durability, memory)).ok());
  EXPECT_EQ(durability.modes, (std::vector<int64_t>{2, 2}));  // FULL after each chunk
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1"), 201);
}

TEST_F(SyncDovecot, ChangesFromAnotherConnection) {
  // The INBOX starts out empty, so these three get UIDs 1 to 3, the numbers used below.
  for (int n = 1; n <= 3; ++n)
    append("INBOX", mail("a@example.org", std::string("M").append(std::to_string(n)), std::to_string(n) + "@x"));
  ASSERT_TRUE(sync_all().ok());
  // UID commands act on the selected mailbox, so `other` must select INBOX before it changes any
  // marks.
  ASSERT_TRUE(run(other->select("INBOX")).ok());
  ASSERT_TRUE(run(other->uid_store("1", imap::FlagChange::Add, "\\Seen")).ok());
  ASSERT_TRUE(run(other->uid_store("2", imap::FlagChange::Add, "\\Flagged")).ok());
  // Expunging removes just what is marked \Deleted, so the mark has to be set first. Naming UID 3
  // leaves other marked mail alone.
  ASSERT_TRUE(run(other->uid_store("3", imap::FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(other->uid_expunge("3")).ok());
  append("INBOX", mail("b@example.org", "M4", "4@x"));
  sink.take();
  ASSERT_TRUE(sync_all().ok());
  // `unread` is the reverse of the server's \Seen, so setting the mark must bring it to 0.
  EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", message_with_id("1@x")), 0);
  EXPECT_EQ(f.integer("SELECT flagged FROM messages WHERE id = ?1", message_with_id("2@x")), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND message_id = '3@x'"), 0);
  // Three mails, less the expunged one, plus M4.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1"), 3);
}

// Quiet passes take the folder's UIDs from the round's memory; whatever changes meanwhile, on the
// server or in the store, the next pass still finds.
TEST_F(SyncDovecot, RememberedFoldersStillTakeEveryChange) {
  for (int n = 1; n <= 3; ++n)
    append("INBOX", mail("a@example.org", std::string("M").append(std::to_string(n)), std::to_string(n) + "@x"));
  ASSERT_TRUE(sync_all().ok());
  // Finds nothing to change and so leaves the folder in `memory`; the changes below are then met
  // by a pass that starts from there.
  ASSERT_TRUE(sync_all().ok());
  ASSERT_TRUE(run(other->select("INBOX")).ok());
  ASSERT_TRUE(run(other->uid_store("1", imap::FlagChange::Add, "\\Seen")).ok());
  ASSERT_TRUE(run(other->uid_store("3", imap::FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(other->uid_expunge("3")).ok());
  ASSERT_TRUE(sync_all().ok());
  EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", message_with_id("1@x")), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND message_id = '3@x'"), 0);

  // A mark changed in the store alone goes back to the server's, as it would without the memory.
  ASSERT_TRUE(sync_all().ok());
  // The change bypasses the queue of pending operations, so nothing tells the server of it and the
  // server's mark has to win.
  f.exec("UPDATE messages SET flagged = 1 WHERE id = " + std::to_string(message_with_id("2@x")));
  ASSERT_TRUE(sync_all().ok());
  EXPECT_EQ(f.integer("SELECT flagged FROM messages WHERE id = ?1", message_with_id("2@x")), 0);

  // Another quiet pass, so that the memory is filled again before the next change on the server.
  ASSERT_TRUE(sync_all().ok());
  ASSERT_TRUE(run(other->uid_store("2", imap::FlagChange::Add, "\\Flagged")).ok());
  append("INBOX", mail("b@example.org", "M4", "4@x"));
  ASSERT_TRUE(sync_all().ok());
  EXPECT_EQ(f.integer("SELECT flagged FROM messages WHERE id = ?1", message_with_id("2@x")), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1"), 3);

  // After a pass that changed nothing the memory holds the folder as the store does.
  ASSERT_TRUE(sync_all().ok());
  // The memory is asked for the folder as of the store's present generation, so it is read after
  // the last pass. The block ends the lock before `stored` takes it again.
  int64_t generation = 0;
  {
    auto db = f.lock();
    generation = store::placement_generation(*db).value();
  }
  auto remembered = memory.take(stored("INBOX").id, generation);
  ASSERT_TRUE(remembered.has_value());
  std::vector<std::pair<uint32_t, bool>> uids_and_flags;
  for (const auto& held : *remembered) uids_and_flags.emplace_back(held.uid, held.flagged);
  // UID 3 was expunged and is not used again, so M4 got 4. UID 2 carries the flag set through
  // `other`, not the one set in the store earlier.
  EXPECT_EQ(uids_and_flags, (std::vector<std::pair<uint32_t, bool>>{{1, false}, {2, true}, {4, false}}));
}

TEST_F(SyncDovecot, NewUidValidityReloadsTheFolderAndDropsItsQueuedWork) {
  raw({"CREATE Work"});
  append("Work", mail("a@example.org", "Old 1", "o1@x"));
  append("Work", mail("a@example.org", "Old 2", "o2@x"));
  ASSERT_TRUE(sync_all().ok());
  const int64_t old_validity = count("SELECT uid_validity FROM folders WHERE account_id = ?1 AND path = 'Work'");
  {
    auto db = f.lock();
    // Aimed at Old 2, which has UID 2 at this point. Kept across the reset, it would expunge New
    // 2, which is given the same number.
    ASSERT_TRUE(store::queue_pending_op(*db, account, store::ExpungeOp{"Work", 2}, 0).ok());
  }
  // The new mailbox has the old path but another UIDVALIDITY, and its UIDs start again at 1. Path
  // and UID alone thus no longer tell the old mail from the new.
  raw({"DELETE Work", "CREATE Work"});
  append("Work", mail("a@example.org", "New 1", "n1@x"));
  append("Work", mail("a@example.org", "New 2", "n2@x"));
  ASSERT_TRUE(sync_all().ok());
  EXPECT_NE(count("SELECT uid_validity FROM folders WHERE account_id = ?1 AND path = 'Work'"), old_validity);
  // UID 2 is a new message now: it is downloaded, and the expunge meant for the old one is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND subject LIKE 'Old%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND subject LIKE 'New%'"), 2);
  // Just the one operation was queued, so zero means it was dropped together with the old UIDs.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops WHERE account_id = ?1"), 0);
}

TEST_F(SyncDovecot, NewInboxMailJunkRulesAndNotification) {
  // The mail of blocked senders needs a Junk folder to go to.
  raw({"CREATE Junk"});
  // The first download of the INBOX is not announced, so it is done here with one old mail; what
  // arrives afterwards counts as new.
  append("INBOX", mail("Old <old@example.org>", "Before", "before@x"));
  ASSERT_TRUE(sync_all().ok());
  EXPECT_TRUE(sink.notified.empty());
  {
    auto db = f.lock();
    ASSERT_TRUE(db::write_setting(*db, "blocked_senders", R"(["@bad.example"])").ok());
    ASSERT_TRUE(db::write_setting(*db, "focused_inbox", "off").ok());
    // The rule looks for `invoice` in the subject and has to flag "Invoice 7", so case does not
    // matter. Its sender field is empty, which leaves the sender open.
    ASSERT_TRUE(rules::upsert_rule(*db, ipc::Rule{0, "Invoices", true, "", "invoice", "flag", ""}).ok());
  }
  append("INBOX", mail("Spam <spam@x.bad.example>", "Buy", "spam1@x"));
  append("INBOX", mail("Spam <spam@bad.example>", "Read spam", "spam2@x"), "\\Seen");
  append("INBOX", mail("Ann <ann@example.org>", "Invoice 7", "inv@x"));
  append("INBOX", mail("Bob <bob@example.org>", "Seen already", "seen@x"), "\\Seen");
  // From a blocked sender but already in Junk: it must not be queued for another move.
  append("Junk", mail("Spam <spam@bad.example>", "In junk", "j@x"));
  ASSERT_TRUE(sync_all().ok());

  // Blocked senders' mail, read or not, waits in Junk for its server move; nothing else moved.
  for (const char* id : {"spam1@x", "spam2@x"}) {
    // The placement has no UID because the server gives one in Junk only when the move is carried
    // out there.
    EXPECT_EQ(f.placements(message_with_id(id)), (std::vector<testing::Placement>{{stored("Junk").id, std::nullopt}}))
        << id;
  }
  // One move for each of the two spam mails in the INBOX; the one delivered to Junk would make it
  // three.
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops WHERE account_id = ?1 AND kind = 'move'"), 2);
  EXPECT_EQ(f.integer("SELECT flagged FROM messages WHERE id = ?1", message_with_id("inv@x")), 1);
  EXPECT_EQ(f.integer("SELECT flagged FROM messages WHERE id = ?1", message_with_id("seen@x")), 0);
  // One notice for the whole pass, naming Ann's mail alone: Bob's was already read and the spam
  // was put in Junk.
  ASSERT_EQ(sink.notified.size(), 1u);
  EXPECT_EQ(sink.notified[0], (std::vector<NewMailItem>{{"Ann", "Invoice 7"}}));
}

TEST_F(SyncDovecot, LocallyMovedCopiesAreReclaimedBySenderId) {
  // Put into the store ahead of the first pass, which has to match it by its path to the server's
  // Archive and keep its id.
  const int64_t archive = f.folder(account, "Archive", "archive");
  // Makes a message as a local move leaves it: placed in Archive with no UID yet, and known by its
  // Message-ID alone.
  auto local_message = [&](const std::string& message_id) {
    const int64_t id = f.message(account, archive, std::nullopt);
    f.exec("UPDATE messages SET message_id = '" + message_id + "' WHERE id = " + std::to_string(id));
    return id;
  };
  const int64_t moved = local_message("moved@x");
  const int64_t waiting = local_message("waiting@x");
  const int64_t lost = local_message("lost@x");
  {
    auto db = f.lock();
    // The move is still queued, so the server cannot have this copy in Archive yet, and its
    // absence there must not count as a deletion.
    ASSERT_TRUE(store::queue_pending_op(*db, account, store::MoveOp{waiting, archive, "INBOX", 9, "Archive"}, 0).ok());
  }
  append("Archive", mail("a@example.org", "Moved", "moved@x"));
  ASSERT_TRUE(sync_all().ok());
  // The copy on the server is the first mail in Archive, so the local row takes UID 1 and no
  // second row is made for it.
  EXPECT_EQ(f.placements(moved), (std::vector<testing::Placement>{{archive, 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND message_id = 'moved@x'"), 1);
  EXPECT_EQ(f.placements(waiting), (std::vector<testing::Placement>{{archive, std::nullopt}}));
  // No queued move and no copy on the server: nothing stands behind this placement any more, so
  // the message goes.
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM messages WHERE id = ?1", lost), 0);
}

// The prefetch stores a chunk while it fetches the next; still, a chunk that fails ends it with
// its text, the chunks before it stored and reported, and nothing of it or after it reported.
TEST_F(SyncDovecot, PrefetchStopsAtAFailingChunkKeepingThoseBefore) {
  raw({"CREATE Work"});
  // Twenty fill exactly one chunk of bodies, so Work's five fall into the next one and the two can
  // fail separately.
  for (int n = 1; n <= 20; ++n)
    append("INBOX", mail("a@example.org", std::string("Inbox ").append(std::to_string(n)),
                         std::string("i").append(std::to_string(n)).append("@x")));
  for (int n = 1; n <= 5; ++n)
    append("Work", mail("a@example.org", std::string("Work ").append(std::to_string(n)),
                        std::string("w").append(std::to_string(n)).append("@x")));
  ASSERT_TRUE(sync_all().ok());
  // The INBOX's twenty newest first, one chunk; Work's five after them.
  f.exec("DELETE FROM bodies");
  // The mails share one date, so the order is set by hand: Inbox mail gets 2000 plus its id and
  // Work mail 1000 plus its id. With so few messages, every Inbox mail is then newer than any from
  // Work.
  f.exec("UPDATE messages SET date = CASE WHEN subject LIKE 'Inbox%' THEN 2000 + id ELSE 1000 + id END");
  // Within the Inbox mail the highest id now has the latest date, so the refused body lies in the
  // first chunk.
  const int64_t newest = count("SELECT MAX(id) FROM messages WHERE account_id = ?1 AND subject LIKE 'Inbox%'");
  const std::string bodies =
      "SELECT COUNT(*) FROM bodies b JOIN messages m ON m.id = b.message_id WHERE "
      "m.account_id = ?1 AND m.subject LIKE ";
  sink.take();

  // A TEMP trigger belongs to a single connection, so this relies on the prefetch writing through
  // the one `f` uses. It refuses one body of the twenty, which makes storing fail although
  // fetching worked.
  f.exec("CREATE TEMP TRIGGER refuse_newest BEFORE INSERT ON bodies WHEN new.message_id = " + std::to_string(newest) +
         " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto failed = run(prefetch_bodies(sink, account, 0, f.state(), *session, 400));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("disk full"), std::string::npos);
  // Neither progress nor a change is reported, although the fetch itself succeeded: a chunk counts
  // once it is stored.
  EXPECT_TRUE(sink.take().empty());
  // The pattern matches any subject, so the other nineteen bodies of the chunk must be gone too: a
  // chunk is stored whole or not at all.
  EXPECT_EQ(count(bodies + "'%'"), 0);

  f.exec("DROP TRIGGER refuse_newest");
  // The store still lists Work and its mail, so the prefetch plans a second chunk that the server
  // can no longer answer.
  raw({"DELETE Work"});
  failed = run(prefetch_bodies(sink, account, 0, f.state(), *session, 400));
  ASSERT_FALSE(failed.ok());
  // All 25 bodies were still to fetch. The first chunk is reported as 20/25 and the failing one
  // adds no event.
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"bodies 20/25 ", "changed"}));
  EXPECT_EQ(count(bodies + "'Inbox%'"), 20);
  EXPECT_EQ(count(bodies + "'Work%'"), 0);
}

TEST_F(SyncDovecot, OpeningAMessageFetchesItsBody) {
  raw({"CREATE Work"});
  append("Work", mail("a@example.org", "Kept", "kept@x"));
  append("Work", mail("a@example.org", "Expunged", "gone@x"));
  ASSERT_TRUE(sync_all().ok());  // bodies are prefetched after the INBOX only
  const int64_t kept = message_with_id("kept@x");
  // No body yet, so the one found after opening must have been fetched by the command.
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodies WHERE message_id = ?1", kept), 0);

  // Through the program's own registration of get_message, as the page calls it.
  register_all_commands(f.app().commands());
  auto open = [&](int64_t id) {
    // Waits for the answer, which comes later because the body has to be fetched; with none after
    // ten seconds the call counts as rejected.
    return testing::PendingCall(f.app(), "get_message", "{\"id\":" + std::to_string(id) + "}").wait();
  };
  auto detail = open(kept);
  ASSERT_TRUE(detail.ok) << detail.text;
  // The line end is kept as it was sent: the text is not trimmed on its way into the store or out
  // of it.
  EXPECT_EQ(nlohmann::json::parse(detail.text)["plain"], "Body of Kept\r\n");
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodies WHERE message_id = ?1", kept), 1);

  // Removes the mail behind the store's back: without another pass the store still believes it is
  // at UID 2 in Work.
  ASSERT_TRUE(run(other->select("Work")).ok());
  ASSERT_TRUE(run(other->uid_store("2", imap::FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(other->uid_expunge("2")).ok());
  const int64_t gone = message_with_id("gone@x");
  EXPECT_EQ(open(gone), testing::rejected(std::string(store::kNoLongerOnServer)));
  // A failed fetch leaves no row, not even an empty one, which could pass for a body already
  // fetched.
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodies WHERE message_id = ?1", gone), 0);
}

// A message's text larger than the client may hold never fails the sync, whatever size the store
// has for it: its body is the sentence that says it is too large (with its real size), and the
// rest of the folder is read. The client's limits are lowered here, not the message raised.
TEST_F(SyncDovecot, AMessageTooLargeToHoldIsPassedOverAndTheSyncGoesOn) {
  std::string lines;
  while (lines.size() < (size_t{3} << 20)) lines += "A long line of a large message, one of very many.\r\n";
  const std::string big = mail("a@example.org", "Big", "big@x") + lines;
  // Goes first and gets UID 1, so the pass has to get beyond it to reach the mail at UID 2.
  append("INBOX", big);
  append("INBOX", mail("a@example.org", "After", "after@x"));
  // Takes the place of the session from `SetUp`. The message is a little over 3 MiB and the first
  // limit is 1 MiB, so it cannot be held whole.
  session = run(imap::connect_imap(settings(net::Security::None, "127.0.0.1"), password(), {}, imap::kConnectDeadline,
                                   imap::ClientLimits{size_t{1} << 20, uint64_t{64} << 10}))
                .value();
  ASSERT_TRUE(sync_all().ok());  // INBOX, with its bodies fetched right after it

  // The size named in the sentence is that of the whole message, headers included, exactly as it
  // was appended.
  const std::string too_large = actions::too_large_text(big.size());
  const int64_t large = message_with_id("big@x");
  auto body_of = [&](int64_t id) {
    auto db = f.lock();
    return db->query_row(
        "SELECT plain FROM bodies WHERE message_id = ?1", [](const db::Row& r) { return r.text(0); }, id);
  };
  EXPECT_EQ(body_of(large).value(), too_large);
  EXPECT_EQ(body_of(message_with_id("after@x")).value(), "Body of After\r\n");

  // Opened without a stored body, and with no size stored to warn: the same sentence.
  f.exec("DELETE FROM bodies WHERE message_id = " + std::to_string(large));
  f.exec("UPDATE messages SET size = 0 WHERE id = " + std::to_string(large));
  // Pairs the message's id in the store with its UID in INBOX, which is 1 as it was appended
  // first.
  const std::vector<store::BodyRequest> one{{large, 1}};
  // Calls the fetch directly, past any check of the stored size, so the client alone has to notice
  // that the text is too large.
  ASSERT_TRUE(run(fetch_bodies(f.state(), *session, "INBOX", one, MissingOnServer::Fail)).ok());
  EXPECT_EQ(body_of(large).value(), too_large);
  // The session answers on.
  EXPECT_TRUE(run(session->select("INBOX")).ok());
}

TEST_F(SyncDovecot, SenderChecksAreFilledInForStoredMail) {
  // The header is passed as `extra` and so ends with its own CRLF.
  append("INBOX", mail("a@example.org", "Checked", "checked@x",
                       "Authentication-Results: mx.example.org; spf=pass smtp.mailfrom=a@example.org\r\n"));
  append("INBOX", mail("b@example.org", "Plain", "plain@x"));
  ASSERT_TRUE(sync_all().ok());
  // NULL marks mail whose checks have not been looked up, the state that the backfill searches
  // for.
  f.exec("UPDATE messages SET auth = NULL");
  auto more = run(backfill_sender_checks(f.state(), *session, account));
  ASSERT_TRUE(more.ok()) << more.error();
  // False says that nothing is left to fill in: both messages fitted into one call.
  EXPECT_FALSE(*more);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND auth LIKE '%spf=pass%' AND message_id = "
                  "'checked@x'"),
            1);
  // Mail without the header gets an empty text, not NULL, so it counts as looked up and differs
  // from mail still waiting.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND auth = '' AND message_id = 'plain@x'"), 1);
  EXPECT_TRUE(refresh_auth_server(f.state(), account).ok());
}

}  // namespace
}  // namespace larkpost::sync

namespace larkpost::sync {
namespace {

// A hostile message through the real sync and the first opening: what is stored of its headers
// and of its parts stays within the parser's bounds.
TEST_F(SyncDovecot, HostileHeadersAndPartsAreStoredWithinBounds) {
  // The addresses are folded one to a line, so the header is huge as a whole while its lines stay
  // short. The first has no separator before it.
  std::string to;
  for (int i = 0; i < 5'000; ++i)
    to += (i ? ",\r\n " : "") + std::string("\"Some One\" <one") + std::to_string(i) + "@example.com>";
  std::string body = "--b\r\nContent-Type: text/plain\r\n\r\nHello.\r\n";
  // Adds 1,500 tiny attachments after the one text part, far more than a message may keep.
  for (int i = 0; i < 1'500; ++i) body += "--b\r\nContent-Disposition: attachment; filename=f.txt\r\n\r\nx\r\n";
  // The subject is 300,000 bytes on a single line, without folding, so it meets the limit in
  // another form than the long To.
  append("INBOX", "From: a@example.org\r\nTo: " + to + "\r\nSubject: " + std::string(300'000, 's') +
                      "\r\nMessage-ID: <hostile@x>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
                      body + "--b--\r\n");
  ASSERT_TRUE(sync_all().ok());
  const int64_t id = message_with_id("hostile@x");
  register_all_commands(f.app().commands());
  auto detail = testing::PendingCall(f.app(), "get_message", "{\"id\":" + std::to_string(id) + "}").wait();
  // Cuts the text so that a failure does not print a huge answer.
  ASSERT_TRUE(detail.ok) << detail.text.substr(0, 200);
  // The CRLF before a boundary belongs to the boundary, so the part ends at the full stop, unlike
  // a plain message, whose last line end is kept.
  EXPECT_EQ(nlohmann::json::parse(detail.text)["plain"], "Hello.");

  // `length` counts characters in text but bytes in a blob, hence the cast. The subject is far
  // longer than the limit, so it must be cut to exactly that many bytes.
  EXPECT_EQ(f.integer("SELECT length(CAST(subject AS BLOB)) FROM messages WHERE id = ?1", id),
            static_cast<int64_t>(parse::kMaxSubjectBytes));
  // An upper bound is enough here; the number of addresses kept is checked exactly below.
  EXPECT_LE(f.integer("SELECT length(CAST(to_addresses AS BLOB)) FROM messages WHERE id = ?1", id),
            static_cast<int64_t>(parse::kMaxAddressListBytes));
  // Counts the semicolons by how much shorter the list gets without them. They stand between
  // addresses, so three addresses would give two, and the full list gives one less than the limit.
  EXPECT_EQ(f.integer("SELECT length(to_list) - length(replace(to_list, ';', '')) FROM messages WHERE id = ?1", id),
            static_cast<int64_t>(parse::kMaxAddresses) - 1);
  // Equality shows both sides: the surplus is dropped, and the attachments up to the limit are
  // still stored.
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM attachments WHERE message_id = ?1", id),
            static_cast<int64_t>(parse::kMaxAttachments));
}

}  // namespace
}  // namespace larkpost::sync
