// Queued server work carried out against a real Dovecot and against a small server without MOVE
// and UIDPLUS that can drop connections and hold commands; the flag and search commands and the
// raw fetch through the dispatcher as the page calls them.
#include "sync/replay.h"
#include "accounts/secrets.h"
#include "actions/commands.h"
#include "app/sync_workers.h"
#include "drafts/server_copies.h"
#include "imap/dovecot_fixture.h"
#include "ipc/json_write.h"
#include "ipc/server_settings.h"
#include "store/clock.h"
#include "store/mail_fixture.h"
#include "store/moves.h"
#include "store/pending_ops.h"
#include "store/read_commands.h"
#include "support/command_harness.h"
#include "sync/bodies.h"
#include "sync/folders.h"
#include "sync/messages.h"
#include "sync/raw_fetch.h"
#include "sync/server_commands.h"
#include "sync/sessions.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace larkpost::sync {
namespace {

using testing::rejected;
using testing::resolved;

// Folder sync needs somewhere to report to; the test that uses this sink looks at the returned
// list and the store instead.
struct QuietSink : SyncEventSink {
  void progress(ipc::SyncProgress) override {}
  void new_mail(int64_t, std::vector<NewMailItem>) override {}
  void changed(int64_t) override {}
};

// Builds a small message with CRLF line ends. The id is passed bare and gets its angle brackets
// here, so "a" is read back from the fake server as "<a>".
std::string mail(const std::string& subject, const std::string& message_id, const std::string& body = "Hello") {
  return "From: bob@example.com\r\nTo: alice@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + message_id +
         ">\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + body + "\r\n";
}

// The columns of a queued operation that show how far the replay got with it. A row that is gone
// was either done or given up; one that is still there tells the two counters apart.
struct Row {
  std::string kind;
  int64_t attempts;
  bool in_flight;
  bool operator==(const Row&) const = default;
};

// Lets a failed comparison print the rows in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.kind << " attempts " << r.attempts << (r.in_flight ? " in flight" : "");
}

// The account, its store and a way to reach its server directly; the server is Dovecot unless a
// test points the account at the fake one.
class Replay : public imap::DovecotTest {
 protected:
  // The account row must exist before its settings can be updated, and the password goes into the
  // keyring so that connections the program opens itself can log in. Of the two sessions,
  // `session` is handed to the replay, while `other` prepares and inspects mailboxes, so that its
  // SELECTs do not change which mailbox the replay has open.
  void SetUp() override {
    DovecotTest::SetUp();
    account = f.account("alice@example.com");
    point_account_at(port("plain"));
    ASSERT_TRUE(
        accounts::keyring_set_secret(f.app().keyring(), "alice@example.com", std::get<net::Password>(password()).text)
            .ok());
    session = login();
    other = login();
    ASSERT_TRUE(session && other);
  }

  // Rewrites the stored settings, so connections opened from then on go to the new port while open
  // sessions stay where they are. The JSON is put between single quotes in the SQL, so it must not
  // contain one. Tests pass port 1 for a server that cannot be reached.
  void point_account_at(uint16_t imap_port) {
    ipc::AccountSettings settings;
    settings.imap = net::ServerSettings{"127.0.0.1", imap_port, net::Security::None, "alice"};
    std::string json;
    ipc::write_json(json, settings);
    f.exec("UPDATE accounts SET settings = '" + json + "' WHERE id = " + std::to_string(account));
  }

  void append(imap::Session& to, const std::string& path, const std::string& message, const std::string& flags = "") {
    auto appended = run(to.append(path, flags, message));
    ASSERT_TRUE(appended.ok()) << appended.error();
  }

  // Queues with a not-before time of 0, so the operation is due at once. `attempts` sets how many
  // refusals it already has behind it: with 5, one more uses up its last try. The lock ends with
  // the function, so the replay can take the database afterwards.
  int64_t queue(const store::PendingOperation& op, int64_t attempts = 0) {
    auto db = f.lock();
    const int64_t id = store::queue_pending_op(*db, account, op, 0).value();
    EXPECT_TRUE(db->execute("UPDATE pending_ops SET attempts = ?2 WHERE id = ?1", id, attempts).ok());
    return id;
  }

  // Without `drafts` both slots stay empty, and draft operations are then left waiting in the
  // queue.
  Result<uint32_t> replay(imap::Session& on, const DraftReplay& drafts = {}) {
    return run(replay_pending_ops(f.app(), f.state(), on, account, drafts));
  }

  // Keyed by operation id, so a test can state exactly which operations are left and in what
  // condition.
  std::map<int64_t, Row> rows() {
    auto db = f.lock();
    auto all = db->query_all("SELECT id, kind, attempts, in_flight FROM pending_ops ORDER BY id", [](const db::Row& r) {
                   return std::pair(r.int64(0), Row{r.text(1), r.int64(2), r.boolean(3)});
                 }).value();
    return {all.begin(), all.end()};
  }

  // Selects the mailbox again on each call, so the answer reflects what the replay has just done
  // over the other session.
  std::vector<uint32_t> search(const std::string& path, const std::string& criteria) {
    EXPECT_TRUE(run(other->select(path)).ok()) << path;
    return run(other->uid_search(criteria)).value();
  }

  testing::MailFixture f;
  int64_t account = 0;
  imap::SessionPtr session, other;
};

// The fake server, its state read back through XDUMP, and sessions on it.
class FakeServer {
 public:
  FakeServer() : process_(std::filesystem::path(LARKPOST_SYNC_TEST_DIR) / "fake_imap_server.py") {}
  uint16_t port() const { return process_.info()["port"].get<uint16_t>(); }

  // Gives an ordinary logged-in session, the same kind that the replay gets for a real server.
  asio::awaitable<Result<imap::SessionPtr>> connect() {
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    net::ServerSettings server{"127.0.0.1", port(), net::Security::None, "alice"};
    net::LoginSecret secret = net::Password{"secret"};
    co_return co_await imap::connect_imap(std::move(server), std::move(secret));
  }

  // Sends control lines on a connection of their own.
  asio::awaitable<Status> control(std::vector<std::string> lines) {
    // Uses the bare client without logging in, as the control commands are not tied to a user. The
    // lines run in order and the first failure ends the sequence, so later lines are then not
    // sent.
    LP_CO_ASSIGN(auto endpoints, co_await net::resolve("127.0.0.1", port()));
    LP_CO_ASSIGN(auto connection, co_await net::Connection::connect(endpoints));
    imap::Client client(std::move(connection));
    LP_CO_TRY(co_await client.skip_greeting());
    for (const auto& line : lines) LP_CO_TRY(co_await client.run(line));
    co_return Status{};
  }

  // The server writes its state to a file named in the command. The file is opened after the
  // command has been answered, so the state includes everything that was answered before it.
  nlohmann::json dump(Runtime& runtime) {
    const auto path = dir_ / "state.json";
    EXPECT_TRUE(testing::run_task(runtime, control({"XDUMP " + path.string()})).ok());
    std::ifstream in(path);
    return nlohmann::json::parse(in);
  }

  // The commands sent since the last call, tags and literals left out.
  std::vector<std::string> new_log(Runtime& runtime) {
    // `seen_` is the length of the log at the last call. With 12 entries seen and 15 there now,
    // the last 3 are returned. A test that calls this and drops the result skips its own setup
    // commands.
    auto log = dump(runtime)["log"].get<std::vector<std::string>>();
    std::vector<std::string> fresh(log.begin() + static_cast<std::ptrdiff_t>(seen_), log.end());
    seen_ = log.size();
    return fresh;
  }

 private:
  testing::HelperProcess process_;
  testing::TempDir dir_;
  size_t seen_ = 0;
};

// Keeps the order of the mailbox, so a comparison checks the order of the messages as well as
// which ones are there.
std::vector<std::string> message_ids(const nlohmann::json& box) {
  std::vector<std::string> ids;
  for (const auto& m : box) ids.push_back(m["messageId"].get<std::string>());
  return ids;
}

TEST_F(Replay, QueuedMovesFlagsExpungesAndMarkReadReachTheServer) {
  ASSERT_TRUE(run([&]() -> asio::awaitable<Status> {
                // 1201 unread messages are more than two chunks of 500, so marking the folder read
                // has to go on into a third, partly filled chunk.
                for (int i = 0; i < 1201; ++i) {
                  const std::string message = mail("Bulk", "bulk" + std::to_string(i));
                  LP_CO_TRY(co_await other->append("Archive", "", message));
                }
                co_return Status{};
              }())
                  .ok());
  // In the empty INBOX these get the UIDs 1, 2 and 3, which the operations below name.
  for (const char* id : {"moved", "flagged", "expunged"}) append(*other, "INBOX", mail(id, id));
  // The two zeros are the ids of the stored message and its source folder. No stored message
  // belongs to this move, so the server side is tested alone.
  queue(store::MoveOp{0, 0, "INBOX", 1, "Trash"});
  queue(store::FlagOp{"INBOX", 2, "\\Flagged", true});
  queue(store::ExpungeOp{"INBOX", 3});
  queue(store::MarkReadOp{"Archive"});

  auto replayed = replay(*session);
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(*replayed, 4u);
  EXPECT_TRUE(rows().empty());
  // UID 1 was moved away and UID 3 expunged, so the flagged message is the one that stays.
  EXPECT_EQ(search("INBOX", "ALL"), std::vector<uint32_t>{2});
  EXPECT_EQ(search("INBOX", "FLAGGED"), std::vector<uint32_t>{2});
  EXPECT_EQ(search("Trash", "HEADER Message-ID \"moved\"").size(), 1u);
  EXPECT_TRUE(search("Archive", "UNSEEN").empty());
  EXPECT_EQ(search("Archive", "SEEN").size(), 1201u);
}

TEST_F(Replay, RefusalsCountAttemptsStaleAndUnknownOperationsAreDoneAndDraftsWaitForTheirSlot) {
  append(*other, "INBOX", mail("one", "one"));
  // A UID identifies a message only together with the mailbox's UIDVALIDITY. The real value is
  // needed to build one operation that matches it and one that does not.
  const auto validity = run(other->select("INBOX")).value().uid_validity.value();
  const int64_t refused = queue(store::FlagOp{"Nowhere", 1, "\\Seen", true});
  queue(store::FlagOp{"Nowhere", 1, "\\Seen", true}, 5);              // its last try: dropped
  queue(store::FlagOp{"INBOX", 1, "\\Flagged", true, validity + 1});  // the folder was reset since
  // Kinds are compared by exact spelling: "Move" is not "move", so this is an unknown operation.
  // It is taken off the queue and counted as done, since trying it again could not change
  // anything.
  queue(store::OtherOp{"Move"});
  const int64_t upload = queue(store::DraftUploadOp{7});
  const int64_t remove = queue(store::DraftDeleteOp{"draft@x", "Drafts"});
  queue(store::FlagOp{"INBOX", 1, "\\Seen", true, validity});

  auto replayed = replay(*session);
  ASSERT_TRUE(replayed.ok()) << replayed.error();
  EXPECT_EQ(*replayed, 3u);  // the stale flag, the unknown kind and the good flag
  // The refused flag stays with one attempt used and its in-flight mark set. Its twin, which had 5
  // attempts behind it, is gone without being counted in the 3. The draft rows were not touched:
  // no attempt and no mark.
  EXPECT_EQ(rows(), (std::map<int64_t, Row>{{refused, {"flag", 1, true}},
                                            {upload, {"draft-upload", 0, false}},
                                            {remove, {"draft-delete", 0, false}}}));
  EXPECT_EQ(f.integer("SELECT count(*) FROM pending_ops WHERE id = ?1 AND last_error LIKE 'no response:%'", refused),
            1);
  // The stale flag named UID 1, which exists, so its absence here shows that the operation was
  // dropped and not sent to whatever message now has that number.
  EXPECT_TRUE(search("INBOX", "FLAGGED").empty());
  EXPECT_EQ(search("INBOX", "SEEN"), std::vector<uint32_t>{1});
}

TEST_F(Replay, DraftCopiesAreFoundByMessageIdAndTheNewestCanBeKept) {
  for (int i = 0; i < 3; ++i) append(*other, "Drafts", mail("draft", "draft@x"));
  append(*other, "Drafts", mail("another", "other@x"));
  // The copies have UIDs 1 to 3 and the other draft has 4. Keeping the newest removes 1 and 2, as
  // a higher UID means a later arrival.
  ASSERT_TRUE(run(drafts::remove_draft_copies(*session, "Drafts", "draft@x", true)).ok());
  EXPECT_EQ(search("Drafts", "ALL"), (std::vector<uint32_t>{3, 4}));
  // An id that the search would not carry unchanged is refused: it could match other mail.
  EXPECT_FALSE(run(drafts::remove_draft_copies(*session, "Drafts", "dr\"a\\ft@x", false)).ok());
  EXPECT_EQ(search("Drafts", "ALL"), (std::vector<uint32_t>{3, 4}));
  ASSERT_TRUE(run(drafts::remove_draft_copies(*session, "Drafts", "draft@x", false)).ok());
  EXPECT_EQ(search("Drafts", "ALL"), std::vector<uint32_t>{4});
}

TEST_F(Replay, DraftSlotFailuresCountLikeAnyOther) {
  // The kind of error decides: a permanent one is an answer about this operation, so the queue
  // goes on, while a transient one says the connection is gone, so everything after it would fail
  // too.
  struct Case {
    const char* name;
    ErrorKind kind;
    bool stops;
  } cases[] = {{"refused", ErrorKind::Permanent, false}, {"connection lost", ErrorKind::Transient, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.exec("DELETE FROM pending_ops");
    const int64_t upload = queue(store::DraftUploadOp{7});
    const int64_t later = queue(store::DraftDeleteOp{"draft@x", "Drafts"});
    std::vector<int64_t> uploaded;
    DraftReplay drafts;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine.
    // `drafts` therefore has to outlive the replay, which it does because replay() runs to its end
    // within this pass of the loop.
    drafts.upload = [&](App&, int64_t, imap::Session&, const store::DraftUploadOp& op) -> asio::awaitable<Status> {
      uploaded.push_back(op.draft_id);
      co_return error(c.kind, c.name);
    };
    drafts.remove_copy = [&](App&, int64_t, imap::Session&, const store::DraftDeleteOp&) -> asio::awaitable<Status> {
      co_return Status{};
    };
    auto replayed = replay(*session, drafts);
    EXPECT_EQ(uploaded, std::vector<int64_t>{7});
    if (c.stops) {
      ASSERT_FALSE(replayed.ok());
      EXPECT_EQ(replayed.error(), c.name);
      // A lost connection uses no attempt, or a bad line could use up an operation that the server
      // has not refused. The row keeps its in-flight mark, and the later one was not reached.
      EXPECT_EQ(rows(),
                (std::map<int64_t, Row>{{upload, {"draft-upload", 0, true}}, {later, {"draft-delete", 0, false}}}));
    } else {
      ASSERT_TRUE(replayed.ok()) << replayed.error();
      // The one operation done is the draft delete queued behind the refused upload.
      EXPECT_EQ(*replayed, 1u);
      EXPECT_EQ(rows(), (std::map<int64_t, Row>{{upload, {"draft-upload", 1, true}}}));
    }
  }
}

TEST_F(Replay, WithoutMoveAndUidplusTheFallbacksNeverExpungeOtherDeletedMail) {
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"CREATE Archive"})).ok());
  for (const char* id : {"a", "b", "c"}) append(*on_fake, "INBOX", mail(id, id));
  // Drops the commands of the setup, so the next call returns just what the replay sent.
  fake.new_log(runtime_);

  queue(store::MoveOp{0, 0, "INBOX", 1, "Archive"});
  ASSERT_EQ(replay(*on_fake).value(), 1u);
  // MOVE is tried first and refused, so the message is copied and then deleted at its source.
  // Copying first means that a break in between leaves a second copy and not a lost message.
  // Without UIDPLUS the final EXPUNGE cannot name a UID and removes all mail flagged \Deleted, so
  // the search before it must find nothing but UID 1.
  EXPECT_EQ(fake.new_log(runtime_),
            (std::vector<std::string>{"SELECT \"INBOX\"", "UID MOVE 1 \"Archive\"", "UID COPY 1 \"Archive\"",
                                      "SELECT \"INBOX\"", "UID STORE 1 +FLAGS.SILENT (\\Deleted)", "CAPABILITY",
                                      "UID SEARCH DELETED", "EXPUNGE"}));

  // Another client left message 3 flagged \Deleted: a plain EXPUNGE would remove it too.
  ASSERT_TRUE(run(on_fake->uid_store("3", imap::FlagChange::Add, "\\Deleted")).ok());
  // The search now finds UIDs 2 and 3, so the plain EXPUNGE is not sent. The operation counts as
  // refused, and both messages stay.
  const int64_t expunge = queue(store::ExpungeOp{"INBOX", 2});
  ASSERT_EQ(replay(*on_fake).value(), 0u);
  EXPECT_EQ(rows(), (std::map<int64_t, Row>{{expunge, {"expunge", 1, true}}}));
  const auto state = fake.dump(runtime_)["mailboxes"];
  EXPECT_EQ(message_ids(state["INBOX"]), (std::vector<std::string>{"<b>", "<c>"}));
  // Message b was flagged \Deleted before the search showed that expunging was not possible, and
  // it keeps the flag. A later try can start from there.
  EXPECT_EQ(state["INBOX"][0]["flags"], nlohmann::json::array({"\\Deleted"}));
  EXPECT_EQ(message_ids(state["Archive"]), std::vector<std::string>{"<a>"});
}

// A busy or unreadable answer is the server's answer to that operation: it uses an attempt like
// any refusal, so one operation can never hold the queue, and the round's new mail, for good.
TEST_F(Replay, BusyAndUnreadableAnswersUseAnAttempt) {
  struct Case {
    const char* answer;
    // Tells whether the session is still usable after the answer. A NO is a complete reply, so the
    // next operation can follow. After text that does not parse, it is unknown where the next
    // reply starts.
    bool stops;
  } cases[] = {{"NO [UNAVAILABLE] try later", false}, {"NO [INUSE] mailbox locked", false}, {"* (((", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    f.exec("DELETE FROM pending_ops");
    // A new server for each case gives the message UID 1 again and a session that the unreadable
    // answer of another case has not spoiled.
    FakeServer fake;
    auto on_fake = run(fake.connect()).value();
    append(*on_fake, "INBOX", mail("a", "a"));
    // The control names how many times to answer, which command, and the reply. The first UID
    // STORE gets the prepared answer and the second, for the operation queued behind it, is
    // carried out normally.
    ASSERT_TRUE(run(fake.control({std::string("XANSWER 1 UID STORE ") + c.answer})).ok());
    const int64_t refused = queue(store::FlagOp{"INBOX", 1, "\\Flagged", true});
    const int64_t after = queue(store::FlagOp{"INBOX", 1, "\\Seen", true});
    auto replayed = replay(*on_fake);
    if (c.stops) {
      ASSERT_FALSE(replayed.ok());
      EXPECT_EQ(replayed.kind(), ErrorKind::Protocol);
      // Unlike a lost connection, an unreadable answer does use an attempt, although it also ends
      // the round. Otherwise the same operation would stop every later round at the same place.
      EXPECT_EQ(rows(), (std::map<int64_t, Row>{{refused, {"flag", 1, true}}, {after, {"flag", 0, false}}}));
    } else {
      ASSERT_TRUE(replayed.ok()) << replayed.error();
      EXPECT_EQ(*replayed, 1u);
      EXPECT_EQ(rows(), (std::map<int64_t, Row>{{refused, {"flag", 1, true}}}));
    }
  }
}

// Given up after its last refusal, a move leaves the store as the server has it and tells the
// user once which action failed, on which account, and why: a refusal in the server's words, an
// answer that could not be read as that.
TEST_F(Replay, ADroppedMoveGoesBackWhereTheServerHasItAndIsToldOnce) {
  const std::string what =
      "A message of alice@example.com could not be moved to Archive on the server, so it is back in Inbox. ";
  struct Case {
    const char* answer;
    std::string told;  // the notice starts with it
  } cases[] = {{"NO [OVERQUOTA] Quota exceeded", what + "The server answered: Quota exceeded"},
               {"BAD Unknown mailbox name", what + "The server answered: Unknown mailbox name"},
               {"* (((", what + "The server sent an answer Larkpost cannot read: parse: "}};
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"CREATE Archive"})).ok());
  append(*on_fake, "INBOX", mail("a", "a"));
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t archive = f.folder(account, "Archive", "archive");
  // The notice names folders as the user sees them, so the display name is made different from the
  // path "INBOX" to show which of the two is used.
  f.exec("UPDATE folders SET name = 'Inbox' WHERE id = " + std::to_string(inbox));
  const int64_t moved = f.message(account, inbox, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    if (!on_fake) on_fake = run(fake.connect()).value();
    // Moves made now wait until the undo window has passed. Dating the move back by the whole
    // window makes it due at once.
    const int64_t past = store::unix_now() - store::kUndoWindowSeconds;
    const int64_t op = store::move_message(f.state(), moved, archive, past).value().value();
    // With 5 attempts already used, the refusal prepared below is the last one and the move is
    // given up.
    f.exec("UPDATE pending_ops SET attempts = 5 WHERE id = " + std::to_string(op));
    EXPECT_EQ(f.placements(moved), (std::vector<testing::Placement>{{archive, std::nullopt}}));
    // The prepared answer is set on COPY because this server has no MOVE, so the copy is the step
    // that decides whether the move works.
    ASSERT_TRUE(run(fake.control({std::string("XANSWER 1 UID COPY ") + c.answer})).ok());
    // Clears the events of the local move, so that what is collected after the replay comes from
    // the replay.
    f.take_events();

    auto replayed = replay(*on_fake);
    // An unreadable answer leaves the session mid-answer: the round goes on over a new one.
    if (!replayed.ok()) on_fake.reset();
    EXPECT_TRUE(rows().empty());
    // The old UID is back as well as the folder. The message never left INBOX on the server, so
    // UID 1 is still right and the next case can start from the same state.
    EXPECT_EQ(f.placements(moved), (std::vector<testing::Placement>{{inbox, 1}}));
    auto events = f.take_events();
    std::vector<std::string> told;
    for (const auto& [name, payload] : events) {
      const auto progress = nlohmann::json::parse(payload);
      if (name == "sync-progress" && progress["phase"] == "error") told.push_back(progress["message"]);
    }
    // Exactly one notice, and an ASSERT because the next line reads the first entry.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(c.told)) << told[0];
    EXPECT_EQ(message_ids(fake.dump(runtime_)["mailboxes"]["INBOX"]), std::vector<std::string>{"<a>"});
  }
}

// Gmail's layout: no archive folder, all mail in one \All mailbox that is not mirrored. Archiving
// takes the message out of INBOX into it; undone in time, it is back where it was.
TEST_F(Replay, WithoutAnArchiveFolderArchivingMovesIntoTheAllMailbox) {
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"XSPECIAL All Mail \\All"})).ok());
  append(*on_fake, "INBOX", mail("a", "a"));
  append(*on_fake, "INBOX", mail("b", "b"));
  QuietSink sink;
  auto folders = run(sync_folder_list(f.state(), *on_fake, account, sink));
  ASSERT_TRUE(folders.ok()) << folders.error();
  ASSERT_EQ(folders->size(), 1u);  // the \All mailbox is no folder of the list
  const int64_t inbox = folders->front().id;
  const int64_t archived = f.message(account, inbox, 1);
  const int64_t undone = f.message(account, inbox, 2);
  const int64_t past = store::unix_now() - store::kUndoWindowSeconds;

  const auto op = store::move_to_role_folder(f.state(), archived, "archive", past);
  ASSERT_TRUE(op.ok()) << op.error();
  // The target is not mirrored, so there is no folder row to point the placement at: the message
  // has no placement at all until the replay has run.
  EXPECT_TRUE(f.placements(archived).empty());
  const auto taken_back = store::move_to_role_folder(f.state(), undone, "archive", past).value().value();
  // Both moves are already due, yet the undo still works, because no replay has claimed them. It
  // restores the placement together with UID 2, although the message had no placement left to read
  // that from.
  EXPECT_EQ(store::undo_moves(f.app(), f.state(), {taken_back}).value(), 1u);
  EXPECT_EQ(f.placements(undone), (std::vector<testing::Placement>{{inbox, 2}}));

  ASSERT_EQ(replay(*on_fake).value(), 1u);
  const auto boxes = fake.dump(runtime_)["mailboxes"];
  EXPECT_EQ(message_ids(boxes["INBOX"]), std::vector<std::string>{"<b>"});
  EXPECT_EQ(message_ids(boxes["All Mail"]), std::vector<std::string>{"<a>"});
  // Out of every mirrored folder, it is out of the store too.
  EXPECT_EQ(f.integer("SELECT count(*) FROM messages WHERE id = ?1", archived), 0);
}

TEST_F(Replay, MarkReadStoresSeenInAscendingChunksOf500) {
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run([&]() -> asio::awaitable<Status> {
                for (int i = 0; i < 1201; ++i) {
                  const std::string message = mail("x", std::to_string(i));
                  // Message 0 gets UID 1 and is already read. The next 1200 and the one after the
                  // loop are unread, which makes 1201 UIDs, from 2 to 1202.
                  LP_CO_TRY(co_await on_fake->append("INBOX", i == 0 ? "\\Seen" : "", message));
                }
                {
                  const std::string message = mail("x", "last");
                  LP_CO_TRY(co_await on_fake->append("INBOX", "", message));
                }
                co_return Status{};
              }())
                  .ok());
  fake.new_log(runtime_);
  queue(store::MarkReadOp{"INBOX"});
  ASSERT_EQ(replay(*on_fake).value(), 1u);
  auto log = fake.new_log(runtime_);
  // One SELECT, one SEARCH and three STOREs: 1201 UIDs in chunks of 500, 500 and 201.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[1], "UID SEARCH UNSEEN");
  // Turns the UID set of a logged STORE back into single UIDs. "UID STORE " is 10 characters long
  // and the set runs from there to the next space, so "UID STORE 2:501 +FLAGS..." gives "2:501",
  // which expands to 500 numbers.
  auto uids_of = [](const std::string& store) {
    std::string set = store.substr(10, store.find(' ', 10) - 10);
    std::vector<uint32_t> uids;
    for (size_t at = 0; at < set.size();) {
      // The last part has no comma after it. `comma` is then npos, substr() takes the rest of the
      // text, and the step at the end of the loop moves `at` to the end of the set.
      size_t comma = set.find(',', at);
      const std::string part = set.substr(at, comma - at);
      const size_t colon = part.find(':');
      const auto first = static_cast<uint32_t>(std::stoul(part.substr(0, colon)));
      const auto last = colon == std::string::npos ? first : static_cast<uint32_t>(std::stoul(part.substr(colon + 1)));
      for (uint32_t uid = first; uid <= last; ++uid) uids.push_back(uid);
      at = comma == std::string::npos ? set.size() : comma + 1;
    }
    return uids;
  };
  std::vector<uint32_t> all;
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_TRUE(log[i].ends_with("+FLAGS.SILENT (\\Seen)")) << log[i];
    auto uids = uids_of(log[i]);
    EXPECT_EQ(uids.size(), i < 4 ? 500u : 201u);
    all.insert(all.end(), uids.begin(), uids.end());
  }
  // Together with the chunk sizes and the two end values, this shows that the range from 2 to 1202
  // was covered in order and that the message already read, UID 1, was left out.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(all.front(), 2u);
  EXPECT_EQ(all.back(), 1202u);
}

TEST_F(Replay, AnUndoRacingTheReplayNeverLeavesServerAndStoreApart) {
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"CREATE Archive"})).ok());
  append(*on_fake, "INBOX", mail("a", "a"));
  append(*on_fake, "INBOX", mail("b", "b"));
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t archive = f.folder(account, "Archive", "archive");
  const int64_t first = f.message(account, inbox, 1);
  const int64_t second = f.message(account, inbox, 2);
  const int64_t past = store::unix_now() - store::kUndoWindowSeconds;
  const int64_t held_move = store::move_message(f.state(), first, archive, past).value().value();

  // Held at its first network command: the move is claimed, so the undo is too late.
  ASSERT_TRUE(run(fake.control({"XHOLD SELECT"})).ok());
  std::promise<Result<uint32_t>> done;
  auto replaying = done.get_future();
  // The replay runs on the runtime's threads while this thread goes on to try the undo. The
  // coroutine refers to `done` and `on_fake` in this function, so the test waits for its result
  // before it moves on.
  asio::co_spawn(
      asio::make_strand(runtime_.executor()),
      [&]() -> asio::awaitable<void> {
        done.set_value(co_await replay_pending_ops(f.app(), f.state(), *on_fake, account));
      },
      asio::detached);
  // Waits up to 5 seconds, 500 times 10 ms, until the server has logged the SELECT that it holds
  // back. From then on the replay is known to be in the middle of the move.
  for (int i = 0; i < 500 && fake.dump(runtime_)["log"].back() != "SELECT \"INBOX\""; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(store::undo_moves(f.app(), f.state(), {held_move}).value(), 0u);
  // The refused undo must leave the local move as it is: the server is about to carry it out, and
  // putting the placement back would make the two differ.
  EXPECT_EQ(f.placements(first), (std::vector<testing::Placement>{{archive, std::nullopt}}));
  ASSERT_TRUE(run(fake.control({"XRELEASE"})).ok());
  ASSERT_EQ(replaying.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(replaying.get().value(), 1u);

  // Taken back before the replay reached it: nothing is sent for it.
  const int64_t undone = store::move_message(f.state(), second, archive, past).value().value();
  EXPECT_EQ(store::undo_moves(f.app(), f.state(), {undone}).value(), 1u);
  // The undo removed the queued operation, so the round finds nothing to do, and the message keeps
  // its UID 2 in INBOX.
  EXPECT_EQ(replay(*on_fake).value(), 0u);
  EXPECT_EQ(f.placements(second), (std::vector<testing::Placement>{{inbox, 2}}));
  const auto state = fake.dump(runtime_)["mailboxes"];
  EXPECT_EQ(message_ids(state["INBOX"]), std::vector<std::string>{"<b>"});
  EXPECT_EQ(message_ids(state["Archive"]), std::vector<std::string>{"<a>"});
}

// The promise of the flaky connection as a figure: every queued operation reaches the server
// exactly once, however often the connection drops.
TEST_F(Replay, AThousandOperationsOverAConnectionThatDropsAreNeitherLostNorDoubled) {
  FakeServer fake;
  auto on_fake = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"CREATE Archive"})).ok());
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  constexpr int kMoves = 400, kFlags = 300, kExpunges = 300, kAll = kMoves + kFlags + kExpunges;
  ASSERT_TRUE(run([&]() -> asio::awaitable<Status> {
                for (int i = 1; i <= kAll; ++i) {
                  const std::string message = mail("m", "m" + std::to_string(i));
                  LP_CO_TRY(co_await on_fake->append("INBOX", "", message));
                }
                co_return Status{};
              }())
                  .ok());
  // One transaction around the whole setup saves a separate commit for each of the thousand
  // operations and their messages.
  f.exec("BEGIN");
  for (int uid = 1; uid <= kAll; ++uid) {
    if (uid <= kMoves) {
      const int64_t message = f.message(account, inbox, uid);
      // The stored id is made the same as the Message-ID header of the message with that UID, so
      // that the row and the mail on the server can be matched by id.
      f.exec("UPDATE messages SET message_id = 'm" + std::to_string(uid) + "' WHERE id = " + std::to_string(message));
      queue(store::MoveOp{message, inbox, "INBOX", static_cast<uint32_t>(uid), "Archive"});
    } else if (uid <= kMoves + kFlags) {
      queue(store::FlagOp{"INBOX", static_cast<uint32_t>(uid), "\\Flagged", true});
    } else {
      queue(store::ExpungeOp{"INBOX", static_cast<uint32_t>(uid)});
    }
  }
  f.exec("COMMIT");
  ASSERT_TRUE(run(fake.control({"XDROP 4 20261217"})).ok());
  int rounds = 0;
  // Each round gets a new connection, as the last one may have been dropped. A connection that
  // fails while it is being opened also counts as a round, so the limit of 3000 ends the loop even
  // if no connection succeeds.
  for (; rounds < 3000 && !rows().empty(); ++rounds) {
    auto fresh = run(fake.connect());
    if (!fresh) continue;
    (void)replay(**fresh);
  }
  // Ends the drops, so that the state can be read back reliably.
  ASSERT_TRUE(run(fake.control({"XDROP 0 1"})).ok());
  EXPECT_TRUE(rows().empty());

  const auto state = fake.dump(runtime_)["mailboxes"];
  std::map<std::string, int> archived;
  // Counting by Message-ID finds doubles, because a second copy in Archive has a UID of its own
  // but the same header.
  for (const auto& id : message_ids(state["Archive"])) ++archived[id];
  std::map<uint32_t, std::vector<std::string>> inbox_flags;
  for (const auto& m : state["INBOX"]) inbox_flags[m["uid"].get<uint32_t>()] = m["flags"];
  int lost = 0, doubled = 0;
  for (int uid = 1; uid <= kAll; ++uid) {
    const std::string id = "<m" + std::to_string(uid) + ">";
    const bool in_inbox = inbox_flags.contains(static_cast<uint32_t>(uid));
    if (uid <= kMoves) {
      // A move is complete when the copy exists and the original is gone, so either half missing
      // counts as lost.
      lost += archived[id] == 0 || in_inbox;
      doubled += archived[id] > 1;
    } else if (uid <= kMoves + kFlags) {
      // If the message itself is missing, this lookup yields an empty list of flags, and the
      // operation is counted as lost too. Doubles are counted for moves alone, since setting a
      // flag or expunging a UID twice ends in the same state as doing it once.
      const auto& flags = inbox_flags[static_cast<uint32_t>(uid)];
      lost += std::find(flags.begin(), flags.end(), "\\Flagged") == flags.end();
    } else {
      lost += in_inbox;
    }
  }
  std::printf("rounds %d\nreplay: operations %d lost %d doubled %d\n", rounds, kAll, lost, doubled);
  EXPECT_GT(rounds, 20);  // the connection really did drop
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(doubled, 0);
}

// The commands as the page calls them, on the program's own credentials and pool.
class ServerCommands : public Replay {
 protected:
  void SetUp() override {
    // The base setup creates the account, which must exist before its worker and folder can be
    // asked for.
    Replay::SetUp();
    register_commands(f.app().commands());
    actions::register_commands(f.app().commands(), raw_message_fetcher());
    worker = account_worker(f.state(), account);
    inbox = f.folder(account, "INBOX", "inbox");
  }
  // Goes through the dispatcher with JSON text and waits for the answer, so argument parsing and
  // the wording of errors are tested along with the work itself.
  testing::Answer call(std::string_view name, const std::string& args) {
    return testing::PendingCall(f.app(), name, args).wait();
  }
  // Tells whether the last command gave its session back to the worker for the next one to use.
  bool pooled() { return worker->idle_session.session != nullptr; }
  std::shared_ptr<AccountWorker> worker;
  int64_t inbox = 0;
};

TEST_F(ServerCommands, SetFlagsReachesTheServerAtOnceOrIsQueued) {
  append(*other, "INBOX", mail("one", "one"));
  const int64_t message = f.message(account, inbox, 1);
  f.take_events();
  EXPECT_EQ(call("set_flags", R"({"id":)" + std::to_string(message) + R"(,"unread":false,"flagged":true})"),
            resolved("null"));
  // Two columns in one number: unread is the tens digit and flagged the units digit. 1 is read and
  // flagged, and the 10 further down is unread and not flagged.
  EXPECT_EQ(f.integer("SELECT unread * 10 + flagged FROM messages WHERE id = ?1", message), 1);
  EXPECT_EQ(f.take_events(),
            (std::vector<std::pair<std::string, std::string>>{{"mail-changed", std::to_string(account)}}));
  EXPECT_EQ(search("INBOX", "SEEN FLAGGED"), std::vector<uint32_t>{1});
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(pooled());

  // The server out of reach: both changes wait for the next round, due at once.
  worker->idle_session.session.reset();
  point_account_at(1);
  EXPECT_EQ(call("set_flags", R"({"id":)" + std::to_string(message) + R"(,"unread":true,"flagged":false})"),
            resolved("null"));
  EXPECT_EQ(f.integer("SELECT unread * 10 + flagged FROM messages WHERE id = ?1", message), 10);
  // The page speaks of unread and the server of \Seen, so "unread": true is queued as \Seen turned
  // off. Each flag becomes an operation of its own.
  EXPECT_EQ(f.queued_ops(), (std::vector<testing::QueuedOp>{
                                {account, "flag", R"({"flag":"\\Seen","on":false,"srcPath":"INBOX","uid":1})", 0},
                                {account, "flag", R"({"flag":"\\Flagged","on":false,"srcPath":"INBOX","uid":1})", 0}}));
}

TEST_F(ServerCommands, SearchServerFetchesUpTo200BodiesPerFolderAndNeverReadsADeadSessionAsNothingFound) {
  ASSERT_TRUE(run([&]() -> asio::awaitable<Status> {
                for (int i = 0; i < 250; ++i) {
                  const std::string message = mail("x", "n" + std::to_string(i), "a needle here");
                  LP_CO_TRY(co_await other->append("Archive", "", message));
                }
                {
                  const std::string message = mail("x", "hay", "only hay");
                  LP_CO_TRY(co_await other->append("Archive", "", message));
                }
                co_return Status{};
              }())
                  .ok());
  const int64_t archive = f.folder(account, "Archive", "archive");
  // A folder that the store knows and the server does not. Opening it fails, and that must not
  // spoil the results of the other folders.
  f.folder(account, "Gone on the server");
  for (int uid = 1; uid <= 251; ++uid) f.message(account, archive, uid);

  // These terms only filter and contain no text to look for, so the server is not asked for any
  // bodies and the answer is 0.
  EXPECT_EQ(call("search_server", R"({"query":"in:archive is:unread"})"), resolved("0"));
  EXPECT_EQ(call("search_server", R"({"query":"nädel"})"), rejected(std::string(kSearchNotAscii)));
  f.take_events();
  // 250 messages match, but one search fetches at most 200 bodies from a folder. The other 50 are
  // left for a later search.
  EXPECT_EQ(call("search_server", R"({"query":"needle"})"), resolved("200"));
  EXPECT_EQ(f.integer("SELECT count(*) FROM bodies b JOIN messages m ON m.id = b.message_id WHERE m.account_id = ?1",
                      account),
            200);
  EXPECT_EQ(f.take_events(),
            (std::vector<std::pair<std::string, std::string>>{{"mail-changed", std::to_string(account)}}));

  // The pooled session's connection is dead: the folder is searched again on a fresh session.
  FakeServer fake;
  // The idle session is swapped for one to the fake server while the account still points at
  // Dovecot. The first try therefore meets a dropped connection, and the second one goes to the
  // real mailbox.
  worker->idle_session.session = run(fake.connect()).value();
  ASSERT_TRUE(run(fake.control({"XDROP 100 1"})).ok());
  // 250 matches less the 200 bodies already stored leaves 50, so messages whose body is there are
  // not fetched again.
  EXPECT_EQ(call("search_server", R"({"query":"needle","accountId":)" + std::to_string(account) + "}"), resolved("50"));

  // No fresh session either: an error, not "0 found".
  worker->idle_session.session = run(fake.connect()).value();
  point_account_at(1);
  const auto failed = call("search_server", R"({"query":"needle"})");
  EXPECT_FALSE(failed.ok) << failed.text;
}

TEST_F(ServerCommands, RawFetchIsByteExactLeavesSeenAloneAndServesTheReadingCommands) {
  // A bare LF and two bytes that are not valid UTF-8: any conversion of line ends or of the
  // character set on the way would change them.
  const std::string raw =
      "From: bob@example.com\r\nSubject: raw\r\nMessage-ID: <raw@x>\r\n\r\nbare\nline \xE9t\xE9\r\n";
  append(*other, "INBOX", raw);
  const int64_t message = f.message(account, inbox, 1);
  // The comparison is with what the server itself returns, not with `raw`, so a change made by the
  // server when the message was stored cannot fail the test. BODY.PEEK[] reads the text without
  // setting \Seen, which is checked further down.
  const std::string server_copy = [&] {
    EXPECT_TRUE(run(other->select("INBOX")).ok());
    auto fetched = run(other->uid_fetch("1", "(UID BODY.PEEK[])")).value();
    return std::string(*fetched.at(0).body("BODY[]"));
  }();
  const imap::CredentialsProvider credentials = account_credentials(f.app());
  auto fetched = run(fetch_raw_message(f.state(), message, credentials));
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(*fetched, server_copy);
  EXPECT_NE(fetched->find("\xE9t\xE9"), std::string::npos);
  EXPECT_EQ(search("INBOX", "UNSEEN"), std::vector<uint32_t>{1});
  EXPECT_TRUE(pooled());

  const auto source = call("message_source", R"({"id":)" + std::to_string(message) + "}");
  EXPECT_TRUE(source.ok && source.text.find("Subject: raw") != std::string::npos) << source.text;

  // A message without a UID has been moved locally and its new UID is not known yet, so there is
  // nothing to ask the server for. It gets a sentence of its own, apart from that of a deleted
  // message.
  const int64_t moving = f.message(account, inbox, std::nullopt);
  EXPECT_EQ(run(fetch_raw_message(f.state(), moving, credentials)).error(),
            "This message is still being moved. Try again in a moment.");
  ASSERT_TRUE(run(other->uid_store("1", imap::FlagChange::Add, "\\Deleted")).ok());
  ASSERT_TRUE(run(other->expunge()).ok());
  EXPECT_EQ(run(fetch_raw_message(f.state(), message, credentials)).error(),
            "This message is no longer on the server.");
  // A message that is gone is a normal answer and not a broken connection, so the session goes
  // back to the pool.
  EXPECT_TRUE(pooled());
}

// The reading commands name what is wrong in one sentence: an id that names no message, a message
// too large to fetch (also when its body is prefetched), a refused name that a sender made huge.
TEST_F(ServerCommands, ReadingCommandsAnswerInOneBoundedSentence) {
  for (const char* command : {"message_source", "open_attachment"}) {
    SCOPED_TRACE(command);
    const std::string args = std::string(command) == "message_source" ? R"({"id":987654})"
                                                                       : R"({"id":987654,"index":0,"name":"a.pdf"})";
    EXPECT_EQ(call(command, args), rejected("This message no longer exists."));
  }
  const std::string huge_name(100'000, 'n');
  // No message is stored yet, so the refusal must come from the name, which is checked before the
  // id is looked up. The answer shortens the name to stay under 300 characters but keeps its
  // ending, the part that explains the refusal.
  const auto refused = call("open_attachment", R"({"id":1,"index":0,"name":")" + huge_name + R"(.exe"})");
  ASSERT_FALSE(refused.ok);
  EXPECT_LT(refused.text.size(), 300u) << refused.text.substr(0, 300);
  EXPECT_NE(refused.text.find(".exe"), std::string::npos);

  append(*other, "INBOX", mail("huge", "huge"));
  const int64_t huge = f.message(account, inbox, 1);
  // Only the stored size is changed; the mail on the server is tiny. The limit is therefore
  // applied before anything is downloaded. The sentence counts in millions of bytes, which makes
  // 300000000 into 300 MB.
  f.exec("UPDATE messages SET size = 300000000 WHERE id = " + std::to_string(huge));
  const std::string too_large =
      "This message (300 MB) is too large to download here. Open it in the mail service's web page instead.";
  EXPECT_EQ(call("message_source", R"({"id":)" + std::to_string(huge) + "}"), rejected(too_large));
  // Prefetching such a message is not an error. The sentence is stored as its plain body, so that
  // the message has a body and can be opened like any other.
  ASSERT_TRUE(run(fetch_bodies(f.state(), *session, "INBOX", {store::BodyRequest{huge, 1}})).ok());
  EXPECT_EQ(f.integer("SELECT count(*) FROM bodies WHERE message_id = ?1 AND plain = "
                      "'This message (300 MB) is too large to download here. Open it in the mail service''s web "
                      "page instead.'",
                      huge),
            1);
}

// A failure on the server reaches the user as one sentence that names the server and what went
// wrong, the client's own words only after it: alike for every command that works on a stored
// message's server, opening a message without a stored body among them.
TEST_F(ServerCommands, ServerFailuresReadAsOneSentenceNamingTheServer) {
  FakeServer fake;
  point_account_at(fake.port());
  store::register_read_commands(f.app().commands(), body_fetcher());
  auto on_fake = run(fake.connect()).value();
  append(*on_fake, "INBOX", mail("needle", "needle"));
  const std::string id = std::to_string(f.message(account, inbox, 1));
  struct Failure {
    std::vector<std::string> controls;
    std::string sentence;  // how the answer begins
  };
  // A case with prepared answers sets one for FETCH and one for SEARCH, because the first three
  // commands fetch the message while search_server searches for it. The same list of controls can
  // then be used for all four.
  const Failure failures[] = {
      {{"XANSWER 1 UID FETCH NO [SERVERBUG] broken", "XANSWER 2 UID SEARCH NO [SERVERBUG] broken"},
       "127.0.0.1 refused a request: no response: broken"},
      {{"XANSWER 1 UID FETCH * 1 FETCH (UID", "XANSWER 2 UID SEARCH * SEARCH x"},
       "127.0.0.1 sent an answer Larkpost cannot read: parse: "},
      {{"XDROP 100 1"}, "The connection to 127.0.0.1 broke off: "},
  };
  const std::pair<std::string, std::string> commands[] = {
      {"get_message", R"({"id":)" + id + "}"},
      {"message_source", R"({"id":)" + id + "}"},
      {"open_attachment", R"({"id":)" + id + R"(,"index":0,"name":"a.pdf"})"},
      {"search_server", R"({"query":"needle"})"},
  };
  for (const Failure& failure : failures) {
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(command + " " + failure.sentence);
      // Set again before each command, since prepared answers are used up and the one before may
      // have taken its share.
      ASSERT_TRUE(run(fake.control(failure.controls)).ok());
      const auto answer = call(command, args);
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.text.starts_with(failure.sentence)) << answer.text;
    }
  }
  // With the failures turned off, the message opens normally. The earlier errors were therefore
  // not kept as its body.
  ASSERT_TRUE(run(fake.control({"XDROP 0 1", "XANSWER 0 UID FETCH -"})).ok());
  const auto opened = call("get_message", R"({"id":)" + id + "}");
  EXPECT_TRUE(opened.ok) << opened.text;
}

// A pooled session whose connection the server closed while it idled is replaced once, so the
// user never sees the failure of a connection that nothing was sent on.
TEST_F(ServerCommands, APooledSessionTheServerClosedIsReplacedOnce) {
  FakeServer fake;
  point_account_at(fake.port());
  auto on_fake = run(fake.connect()).value();
  append(*on_fake, "INBOX", mail("pooled", "pooled"));
  const int64_t message = f.message(account, inbox, 1);
  const imap::CredentialsProvider credentials = account_credentials(f.app());
  // The first fetch is there to put a working session into the pool, which the server then closes
  // without the client having noticed.
  ASSERT_TRUE(run(fetch_raw_message(f.state(), message, credentials)).ok());
  ASSERT_TRUE(pooled());
  ASSERT_TRUE(run(fake.control({"XCLOSEALL"})).ok());
  // Succeeding here means that the dead session was found out and a new one opened within the same
  // call. The new session must end up in the pool in its place.
  auto again = run(fetch_raw_message(f.state(), message, credentials));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_NE(again->find("Subject: pooled"), std::string::npos);
  EXPECT_TRUE(pooled());
}

}  // namespace
}  // namespace larkpost::sync
