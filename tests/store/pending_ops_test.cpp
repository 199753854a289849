/*
 * Runs the pending-operation queue and the message placement look-ups against a fixture database,
 * calling the store functions directly and not through commands. An operation goes from its typed
 * form to a kind and a JSON payload, into a row, and back by id or by due time; claims, failures
 * and a finish then drive that row to its end. The placement tests build accounts, folders and
 * messages through the fixture, then look placements up or move them. Every test has its own
 * fixture, and the fixture's helpers are called only while the test holds no database lock.
 */
#include "store/pending_ops.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace larkpost::store {
namespace {
using testing::MailFixture;
using testing::Placement;
using testing::QueuedOp;

// The stored form of every kind, byte for byte: compact JSON with the keys in byte order.
TEST(PendingOps, EveryKindRoundTripsThroughItsStoredForm) {
  struct Case {
    PendingOperation op;
    EncodedPendingOp stored;
  };
  // The values sit on edges. UID 4000000000 is above the signed 32-bit maximum of 2147483647 but
  // fits unsigned 32 bits, the quotes and backslashes need JSON escapes, and "Move" differs from
  // "move" only in case, so it must stay an OtherOp with the empty payload {}.
  const Case cases[] = {
      {MoveOp{7, 3, "INBOX", 4000000000u, "Archive \"old\""},
       {"move", R"({"dstPath":"Archive \"old\"","messageId":7,"srcFolderId":3,"srcPath":"INBOX","uid":4000000000})"}},
      {FlagOp{"INBOX", 9, "\\Seen", true}, {"flag", R"({"flag":"\\Seen","on":true,"srcPath":"INBOX","uid":9})"}},
      {FlagOp{"Work", 10, "\\Flagged", false},
       {"flag", R"({"flag":"\\Flagged","on":false,"srcPath":"Work","uid":10})"}},
      {ExpungeOp{"Trash", 5}, {"expunge", R"({"srcPath":"Trash","uid":5})"}},
      {MarkReadOp{"Boîte"}, {"mark-read", R"({"srcPath":"Boîte"})"}},
      {DraftUploadOp{-12}, {"draft-upload", R"({"draftId":-12})"}},
      {DraftDeleteOp{"abc@example.org", "Drafts"},
       {"draft-delete", R"({"dstPath":"Drafts","messageIdHeader":"abc@example.org"})"}},
      {OtherOp{"Move"}, {"Move", "{}"}},
  };
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  std::vector<QueuedOp> expected;
  // Goes up by one per row, 1 for the first case and 8 for the last, so a time stored with the
  // wrong row shows in the final comparison.
  int64_t not_before = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(encode_pending_op(c.op), c.stored) << c.stored.kind;
    EXPECT_EQ(decode_pending_op(c.stored.kind, c.stored.payload), c.op) << c.stored.kind;
    // Lives for one pass of the loop, so the lock is free again when queued_ops() reads the table
    // below.
    auto db = f.lock();
    const int64_t id = queue_pending_op(*db, account, c.op, ++not_before).value();
    EXPECT_EQ(pending_op_by_id(*db, id).value()->op, c.op) << c.stored.kind;
    expected.push_back({account, c.stored.kind, c.stored.payload, not_before});
  }
  EXPECT_EQ(f.queued_ops(), expected);
}

// A payload is read key by key: whatever is missing or of another type takes the field's default.
TEST(PendingOps, UnreadablePayloadsDecodeToDefaults) {
  struct Case {
    const char* kind;
    const char* payload;
    PendingOperation op;
  };
  // The third case fails on each key by itself: a string for a number, a fraction, 4294967296 (one
  // past the unsigned 32-bit maximum) and a null. The flag case shows that one bad key leaves the
  // others alone: 1 is not a boolean and -1 is no UID, yet "\\Seen" is kept. 9223372036854775808
  // is one past the largest int64_t and falls back to the default, while the smallest int64_t
  // still fits.
  const Case cases[] = {
      {"move", "not json", MoveOp{}},
      {"move", "[1,2]", MoveOp{}},
      {"move", R"({"messageId":"7","srcFolderId":3.5,"uid":4294967296,"dstPath":null})", MoveOp{}},
      {"flag", R"({"on":1,"flag":"\\Seen","uid":-1})", FlagOp{"", 0, "\\Seen", false}},
      {"expunge", R"({"srcPath":"Trash","extra":true})", ExpungeOp{"Trash", 0}},
      {"draft-upload", R"({"draftId":9223372036854775808})", DraftUploadOp{}},
      {"draft-upload", R"({"draftId":-9223372036854775808})", DraftUploadOp{INT64_MIN}},
      {"mark-read", "{}", MarkReadOp{}},
      {"draft-delete", "null", DraftDeleteOp{}},
      {"", R"({"srcPath":"INBOX"})", OtherOp{""}},
  };
  // Decoding returns the operation itself and no error, so callers can't tell a damaged payload
  // from one that holds the defaults.
  for (const auto& c : cases) EXPECT_EQ(decode_pending_op(c.kind, c.payload), c.op) << c.kind << " " << c.payload;
}

// At time 100 the row due at exactly 100 counts and the one due at 101 does not. The order is by
// id and not by due time: the first row (due at 100) comes before the third (due at 0). The other
// account's row is due as well but stays out.
TEST(PendingOps, DueRowsOfOneAccountInIdOrder) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t b = f.account("b@example.org");
  auto db = f.lock();
  const int64_t first = queue_pending_op(*db, a, ExpungeOp{"INBOX", 1}, 100).value();
  (void)queue_pending_op(*db, b, MarkReadOp{"INBOX"}, 0).value();
  (void)queue_pending_op(*db, a, MarkReadOp{"Later"}, 101).value();
  const int64_t third = queue_pending_op(*db, a, MoveOp{}, 0).value();
  // One unreadable payload must not fail the whole list; its row comes back as a default MoveOp
  // with its own id and attempt count.
  ASSERT_TRUE(db->execute("UPDATE pending_ops SET payload = 'not json', attempts = 2 WHERE id = ?1", third).ok());

  auto due = due_pending_ops(*db, a, 100).value();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, first);
  EXPECT_EQ(due[0].op, PendingOperation(ExpungeOp{"INBOX", 1}));
  EXPECT_EQ(due[1].id, third);
  EXPECT_EQ(due[1].op, PendingOperation(MoveOp{}));
  EXPECT_EQ(due[1].attempts, 2);

  ASSERT_TRUE(db->execute("DELETE FROM pending_ops WHERE id = ?1", first).ok());
  // An id without a row is a successful look-up with an empty optional, not an error.
  EXPECT_FALSE(pending_op_by_id(*db, first).value().has_value());
}

TEST(PendingOps, AClaimMarksTheRowInFlightAndFailuresUseAttemptsUntilTheLast) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  auto db = f.lock();
  const int64_t id = queue_pending_op(*db, a, FlagOp{"INBOX", 3, "\\Seen", true}, 0).value();
  const auto first = claim_pending_op(*db, id).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->resumed);
  EXPECT_EQ(first->row.op, PendingOperation(FlagOp{"INBOX", 3, "\\Seen", true}));
  // Claimed again by a later replay: an earlier one may have sent part of it.
  EXPECT_TRUE(claim_pending_op(*db, id).value()->resumed);

  // With a limit of 6, the failures carrying attempts 0 to 4 return false and leave the row to be
  // tried again. The next one carries 5, and 5 + 1 reaches the limit, so it returns true and the
  // row can't be claimed any more.
  for (int64_t attempts = 0; attempts < 5; ++attempts) {
    EXPECT_FALSE(
        fail_pending_op(*db, PendingOp{id, {}, attempts}, "no response: try " + std::to_string(attempts), 6).value());
  }
  EXPECT_EQ(pending_op_by_id(*db, id).value()->attempts, 5);
  EXPECT_TRUE(fail_pending_op(*db, PendingOp{id, {}, 5}, "no response: last", 6).value());
  EXPECT_FALSE(claim_pending_op(*db, id).value().has_value());
  // A row that went meanwhile (taken back, account removed) is no error.
  EXPECT_FALSE(fail_pending_op(*db, PendingOp{id, {}, 0}, "gone", 6).value());
  EXPECT_TRUE(finish_pending_op(*db, id).ok());
}

TEST(MessageLocations, LookUpsOfPlacementsWithAndWithoutUid) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t archive = f.folder(account, "Archive", "archive");
  const int64_t confirmed = f.message(account, inbox, 4000000000);
  const int64_t waiting = f.message(account, archive, std::nullopt);
  // One past the unsigned 32-bit maximum. The column can hold it, but the look-up must report an
  // error and not wrap it round to UID 0.
  const int64_t broken = f.message(account, inbox, 4294967296);
  auto db = f.lock();

  auto located = message_location(*db, confirmed).value();
  ASSERT_TRUE(located);
  EXPECT_EQ(located->account_id, account);
  EXPECT_EQ(located->path, "INBOX");
  EXPECT_EQ(located->uid, 4000000000u);
  EXPECT_FALSE(message_location(*db, waiting).value());
  EXPECT_FALSE(message_location(*db, 999).value());
  EXPECT_FALSE(message_location(*db, broken).ok());

  // Unlike message_location(), this look-up also answers for a placement that has no UID yet, and
  // leaves uid empty.
  auto with_role = message_location_with_role(*db, waiting).value();
  ASSERT_TRUE(with_role);
  EXPECT_EQ(with_role->folder_id, archive);
  EXPECT_EQ(with_role->path, "Archive");
  EXPECT_EQ(with_role->role, "archive");
  EXPECT_FALSE(with_role->uid);
  EXPECT_FALSE(message_location_with_role(*db, 999).value());

  EXPECT_EQ(folder_account_and_path(*db, archive).value().path, "Archive");
  // A missing folder is an error with the database's text, where a missing message above was an
  // empty optional.
  EXPECT_EQ(folder_account_and_path(*db, 999).error(), "Query returned no rows");

  EXPECT_FALSE(has_body(*db, confirmed).value());
  // The row has neither HTML nor plain text: has_body() asks whether a row exists, not whether it
  // holds text.
  ASSERT_TRUE(db->execute("INSERT INTO bodies (message_id) VALUES (?1)", confirmed).ok());
  EXPECT_TRUE(has_body(*db, confirmed).value());
}

TEST(MessageLocations, LocalMoveRepointsOnlyTheMovingPlacement) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t work = f.folder(account, "Work");
  const int64_t archive = f.folder(account, "Archive", "archive");
  const int64_t labelled = f.message(account, inbox, 10);
  f.place(labelled, work, 11);
  // Set so that the check after the first move can see the move clear it.
  f.exec("UPDATE messages SET pinned = 1");

  {
    auto db = f.lock();
    ASSERT_TRUE(move_message_locally(*db, labelled, inbox, archive, std::nullopt).ok());
  }
  // UID 10 belonged to the inbox, so the archive placement starts without one. The placement in
  // Work keeps its UID 11.
  EXPECT_EQ(f.placements(labelled), (std::vector<Placement>{{work, 11}, {archive, std::nullopt}}));
  EXPECT_EQ(f.integer("SELECT pinned FROM messages WHERE id = ?1", labelled), 0);

  // Into a folder that already holds the message: the moving placement merges into it.
  {
    auto db = f.lock();
    ASSERT_TRUE(move_message_locally(*db, labelled, archive, work, std::nullopt).ok());
  }
  // The merge keeps UID 11 of the placement already in Work; taking over the mover's empty UID
  // would lose the link to the server's copy.
  EXPECT_EQ(f.placements(labelled), (std::vector<Placement>{{work, 11}}));
}

}  // namespace
}  // namespace larkpost::store
