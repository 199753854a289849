/*
 * Moving, deleting, undoing and sweeping mail are checked through both of their effects: the local
 * placements change at once, and an operation for the server waits in a queue with a due time. A
 * moved message has no UID until the server confirms it, and that missing UID blocks further moves
 * and deletions. Tests stand in for the server by editing UIDs and queue rows with SQL. The list
 * functions also announce changes as events, which each test reads and clears.
 */
#include "store/moves.h"
#include "store/clock.h"
#include "store/mail_fixture.h"
#include "store/pending_ops.h"

#include <gtest/gtest.h>

#include <map>

namespace larkpost::store {
namespace {
using testing::MailFixture;
using testing::Placement;
using testing::QueuedOp;
using Events = std::vector<std::pair<std::string, std::string>>;

int64_t now() { return unix_now(); }

// One account with the usual folders and a message in its INBOX.
struct Mailbox {
  // Members initialise in declaration order and each line below uses earlier ones, so the fixture
  // must stay first and the account must precede its folders. The ids therefore rise from inbox to
  // archive to trash, the order in which placements() lists them.
  MailFixture f;
  int64_t account = f.account("me@example.org");
  int64_t inbox = f.folder(account, "INBOX", "inbox");
  int64_t archive = f.folder(account, "Archive", "archive");
  int64_t trash = f.folder(account, "Trash", "trash");
  int64_t message = f.message(account, inbox, 41);
};

// Builds the exact text expected in the queue, so key order and spacing matter. Paths are inserted
// without JSON escaping and must contain no quotes or backslashes.
std::string move_payload(int64_t dst_message, int64_t src_folder, const char* src, const char* dst, int uid) {
  return std::string(R"({"dstPath":")") + dst + R"(","messageId":)" + std::to_string(dst_message) +
         R"(,"srcFolderId":)" + std::to_string(src_folder) + R"(,"srcPath":")" + src + R"(","uid":)" +
         std::to_string(uid) + "}";
}

TEST(MoveMessages, UsersMoveIsLocalAtOnceAndQueuedSixSecondsLater) {
  Mailbox m;
  // Pinned beforehand so that the check below can show that a move clears the pin.
  m.f.exec("UPDATE messages SET pinned = 1");
  // The signal has to be registered before the move, or there would be no loop to wake.
  auto wake = m.f.running_loop(m.account);
  // The clock is read on both sides of the call because a second may tick over in between: with
  // readings 100 and 101, a due time of 106 or 107 passes.
  const int64_t before = now();
  // Both a folder and a role are given; the folder wins, so the message lands in Archive and not
  // in Trash.
  auto ops = move_messages(m.f.app(), m.f.state(), {m.message}, m.archive, std::string("trash")).value();
  const int64_t after = now();

  ASSERT_EQ(ops.size(), 1u);
  auto queued = m.f.queued_ops();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "move");
  EXPECT_EQ(queued[0].payload, move_payload(m.message, m.inbox, "INBOX", "Archive", 41));
  EXPECT_GE(queued[0].not_before, before + 6);
  EXPECT_LE(queued[0].not_before, after + 6);
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.archive, std::nullopt}}));
  EXPECT_EQ(m.f.integer("SELECT pinned FROM messages WHERE id = ?1", m.message), 0);
  EXPECT_EQ(m.f.take_events(), (Events{{"mail-changed", std::to_string(m.account)}}));
  // The loop is woken once the move is due, not before.
  EXPECT_FALSE(m.f.woken(wake));
  // Ten seconds leaves room for the six-second delay; the wait ends early once the signal comes.
  EXPECT_TRUE(m.f.woken(wake, std::chrono::seconds(10)));
}

TEST(MoveMessages, RefusalTexts) {
  Mailbox m;
  const int64_t other = m.f.account("other@example.org");
  const int64_t other_inbox = m.f.folder(other, "INBOX", "inbox");
  // A placement without a UID is what an unconfirmed move leaves behind.
  const int64_t waiting = m.f.message(m.account, m.archive, std::nullopt);
  struct Case {
    std::vector<int64_t> ids;
    std::optional<int64_t> folder;
    std::optional<std::string> role;
    const char* text;
  };
  const Case cases[] = {
      {{waiting}, m.inbox, {}, "This message is still being moved. Try again in a moment."},
      {{m.message}, other_inbox, {}, "Messages can only be moved within their own account."},
      {{m.message}, 999, {}, "This folder no longer exists."},
      {{m.message}, {}, "junk", "This account has no junk folder."},
      {{m.message}, {}, {}, "No destination folder given."},
      {{999}, m.archive, {}, "This message no longer exists."},
  };
  for (const auto& c : cases) {
    auto refused = move_messages(m.f.app(), m.f.state(), c.ids, c.folder, c.role);
    ASSERT_FALSE(refused.ok()) << c.text;
    EXPECT_EQ(refused.error(), c.text);
  }
  // Each refusal happens before anything is written or announced.
  EXPECT_TRUE(m.f.queued_ops().empty());
  EXPECT_TRUE(m.f.take_events().empty());
  // An empty list succeeds even without a destination, which is an error for a real message.
  EXPECT_TRUE(move_messages(m.f.app(), m.f.state(), {}, {}, {}).value().empty());
}

TEST(MoveMessages, ARepeatedIdMovesAndDeletesOnceAndAnswersItsOperation) {
  Mailbox m;
  const int64_t second = m.f.message(m.account, m.inbox, 42);
  // Three ids name two messages, so two operations come back.
  auto moved = move_messages(m.f.app(), m.f.state(), {m.message, second, m.message}, m.archive, {});
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->size(), 2u);
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.archive, std::nullopt}}));

  // The move left this message without a UID; setting one plays the server's confirmation, without
  // which the deletion would be refused.
  m.f.exec("UPDATE message_folders SET uid = 7 WHERE message_id = " + std::to_string(second));
  auto deleted = delete_messages(m.f.app(), m.f.state(), {second, second});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(deleted->size(), 1u);
  // Two moves and one deletion, since the repeated id adds nothing.
  EXPECT_EQ(m.f.queued_ops().size(), 3u);
}

TEST(MoveMessages, EachAccountIsAnnouncedOnceInOrderAlsoWhenTheListStopsAtAFailure) {
  MailFixture f;
  const int64_t low = f.account("low@example.org");
  const int64_t high = f.account("high@example.org");
  std::map<int64_t, int64_t> inbox, trash;
  for (int64_t a : {low, high}) {
    inbox[a] = f.folder(a, "INBOX", "inbox");
    trash[a] = f.folder(a, "Trash", "trash");
  }
  const int64_t h1 = f.message(high, inbox[high], 1);
  const int64_t l1 = f.message(low, inbox[low], 2);
  const int64_t h2 = f.message(high, inbox[high], 3);
  const int64_t already_in_trash = f.message(low, trash[low], 4);

  // Four ids give three operations because the last message is already in the trash. The events
  // follow account id, although the list starts with the higher account.
  auto ops = move_messages(f.app(), f.state(), {h1, l1, h2, already_in_trash}, {}, std::string("trash")).value();
  EXPECT_EQ(ops.size(), 3u);
  EXPECT_EQ(f.take_events(), (Events{{"mail-changed", std::to_string(low)}, {"mail-changed", std::to_string(high)}}));

  // The second message cannot move yet: the first one's change is still announced.
  const int64_t l2 = f.message(low, inbox[low], 5);
  // The failure comes second in the list, so the first message has already moved and is not rolled
  // back.
  const int64_t unconfirmed = f.message(high, inbox[high], std::nullopt);
  auto stopped = move_messages(f.app(), f.state(), {l2, unconfirmed}, {}, std::string("trash"));
  EXPECT_EQ(stopped.error(), "This message is still being moved. Try again in a moment.");
  EXPECT_EQ(f.placements(l2), (std::vector<Placement>{{trash[low], std::nullopt}}));
  EXPECT_EQ(f.take_events(), (Events{{"mail-changed", std::to_string(low)}}));
}

TEST(DeleteMessages, IntoTrashThenForGoodWithExpungeDueAtOnce) {
  Mailbox m;
  auto ops = delete_messages(m.f.app(), m.f.state(), {m.message}).value();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(m.f.queued_ops().at(0).payload, move_payload(m.message, m.inbox, "INBOX", "Trash", 41));

  // Still waiting for the server: deleting for good now would let the move bring it back.
  EXPECT_EQ(delete_messages(m.f.app(), m.f.state(), {m.message}).error(),
            "This message is still being moved. Try again in a moment.");

  // Plays the server finishing the move: the queue is emptied and the placement gets its UID. The
  // update needs no condition because only one placement exists.
  m.f.exec("DELETE FROM pending_ops; UPDATE message_folders SET uid = 77");
  (void)m.f.take_events();
  const int64_t before = now();
  // Deleting for good returns no operation id although an expunge is queued, so the caller gets
  // nothing to undo.
  EXPECT_TRUE(delete_messages(m.f.app(), m.f.state(), {m.message}).value().empty());
  const int64_t after = now();
  EXPECT_EQ(m.f.integer("SELECT count(*) FROM messages WHERE id = ?1", m.message), 0);
  auto queued = m.f.queued_ops();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].kind, "expunge");
  EXPECT_EQ(queued[0].payload, R"({"srcPath":"Trash","uid":77})");
  // No six-second delay is added here, unlike for a move.
  EXPECT_GE(queued[0].not_before, before);
  EXPECT_LE(queued[0].not_before, after);
  EXPECT_EQ(m.f.take_events(), (Events{{"mail-changed", std::to_string(m.account)}}));
}

TEST(DeleteMessages, ALabelledMessageLosesOnlyItsTrashPlacement) {
  Mailbox m;
  const int64_t label = m.f.folder(m.account, "Keep");
  const int64_t labelled = m.f.message(m.account, m.trash, 5);
  m.f.place(labelled, label, 6);
  // The time passed in becomes the due time of the expunge unchanged. The message row survives
  // because the label still holds it.
  ASSERT_TRUE(delete_message(m.f.state(), labelled, 1000).ok());
  EXPECT_EQ(m.f.placements(labelled), (std::vector<Placement>{{label, 6}}));
  EXPECT_EQ(m.f.queued_ops(), (std::vector<QueuedOp>{{m.account, "expunge", R"({"srcPath":"Trash","uid":5})", 1000}}));
}

TEST(UndoMoves, TakesBackWaitingMovesOnly) {
  Mailbox m;
  m.f.exec("UPDATE messages SET pinned = 1");
  // The first value() unwraps the result, the second the optional operation id, which is empty
  // when nothing had to move.
  const int64_t move = move_message(m.f.state(), m.message, m.archive, now()).value().value();
  int64_t flag = 0, expunge = 0;
  {
    auto db = m.f.lock();
    flag = queue_pending_op(*db, m.account, FlagOp{"INBOX", 1, "\\Seen", true}, 0).value();
    expunge = queue_pending_op(*db, m.account, ExpungeOp{"INBOX", 1}, 0).value();
  }
  // Operations of other kinds and unknown ids are skipped without an error, and all three rows
  // stay queued.
  EXPECT_EQ(undo_moves(m.f.app(), m.f.state(), {flag, expunge, 999}).value(), 0u);
  EXPECT_EQ(m.f.queued_ops().size(), 3u);
  // Naming the move twice counts once. The old placement returns with its UID 41, but the pin
  // stays cleared.
  EXPECT_EQ(undo_moves(m.f.app(), m.f.state(), {move, move}).value(), 1u);
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.inbox, 41}}));
  EXPECT_EQ(m.f.integer("SELECT pinned FROM messages WHERE id = ?1", m.message), 0);
  EXPECT_EQ(m.f.queued_ops().size(), 2u);
  // One event per undo_moves call, even the one that undid nothing, with 0 in place of an account
  // id. The direct move_message call announced nothing.
  EXPECT_EQ(m.f.take_events(), (Events{{"mail-changed", "0"}, {"mail-changed", "0"}}));

  // A move already replayed (its row gone) stays where it went.
  const int64_t replayed = move_message(m.f.state(), m.message, m.archive, now()).value().value();
  m.f.exec("DELETE FROM pending_ops WHERE kind = 'move'");
  EXPECT_EQ(undo_moves(m.f.app(), m.f.state(), {replayed}).value(), 0u);
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.archive, std::nullopt}}));

  // A move whose payload cannot be read is dropped and touches no message.
  int64_t unreadable = 0;
  {
    auto db = m.f.lock();
    unreadable = queue_pending_op(*db, m.account, MoveOp{}, 0).value();
    ASSERT_TRUE(db->execute("UPDATE pending_ops SET payload = '{broken' WHERE id = ?1", unreadable).ok());
  }
  // The count is of queue rows removed, so this one counts although no message moved. The flag and
  // expunge operations remain.
  EXPECT_EQ(undo_moves(m.f.app(), m.f.state(), {unreadable}).value(), 1u);
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.archive, std::nullopt}}));
  EXPECT_EQ(m.f.queued_ops().size(), 2u);
}

TEST(UndoMoves, AMoveIntoAFolderThatHeldTheMessageIsTakenBackToo) {
  Mailbox m;
  m.f.place(m.message, m.trash, 9);  // also labelled Trash
  const int64_t move = move_message(m.f.state(), m.message, m.trash, now()).value().value();
  // The trash placement keeps its UID 9 instead of being replaced by one without a UID; only the
  // inbox placement goes.
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.trash, 9}}));
  ASSERT_TRUE(undo_move(m.f.state(), move).value());
  EXPECT_EQ(m.f.placements(m.message), (std::vector<Placement>{{m.inbox, 41}, {m.trash, 9}}));
}

TEST(MoveMessage, IntoItsOwnFolderChangesNothingAndRulesMovesAreDueAtOnce) {
  Mailbox m;
  EXPECT_FALSE(move_message(m.f.state(), m.message, m.inbox, 1000).value());
  EXPECT_TRUE(m.f.queued_ops().empty());
  // Six seconds are added to the time passed in, so a caller wanting no delay subtracts them
  // first: 994 + 6 = 1000.
  ASSERT_TRUE(move_to_role_folder(m.f.state(), m.message, "archive", 1000 - 6).value());
  EXPECT_EQ(m.f.queued_ops().at(0).not_before, 1000);
}

TEST(Sweep, DeletesTheSendersMailOfThatFolderOnlyWithExactAddress) {
  Mailbox m;
  const int64_t a = m.f.message(m.account, m.inbox, 1, "news@shop.example");
  const int64_t b = m.f.message(m.account, m.inbox, 2, "news@shop.example");
  // Differs only in its capital N, which is enough to keep it out of the sweep.
  const int64_t capitals = m.f.message(m.account, m.inbox, 3, "News@shop.example");
  const int64_t elsewhere = m.f.message(m.account, m.archive, 4, "news@shop.example");
  // The given message supplies both the sender and the folder, and is swept along with the other
  // match.
  auto ops = sweep(m.f.app(), m.f.state(), a).value();
  EXPECT_EQ(ops.size(), 2u);
  EXPECT_EQ(m.f.placements(a), (std::vector<Placement>{{m.trash, std::nullopt}}));
  EXPECT_EQ(m.f.placements(b), (std::vector<Placement>{{m.trash, std::nullopt}}));
  EXPECT_EQ(m.f.placements(capitals), (std::vector<Placement>{{m.inbox, 3}}));
  EXPECT_EQ(m.f.placements(elsewhere), (std::vector<Placement>{{m.archive, 4}}));
  EXPECT_EQ(m.f.take_events(), (Events{{"mail-changed", std::to_string(m.account)}}));

  // An unknown message is an empty success here, whereas move_messages reports an error for one.
  EXPECT_TRUE(sweep(m.f.app(), m.f.state(), 999).value().empty());
  EXPECT_TRUE(m.f.take_events().empty());
}

}  // namespace
}  // namespace larkpost::store
