/*
 * Runs the pending-operation queue and the message-placement functions against a real store and
 * checks the rows they leave. Operations are queued with an account, a kind, a JSON payload and an
 * earliest time, then read back as raw rows or through the due query. The placement tests look
 * messages up by id and move them between folders locally. Each test takes the database through
 * f.lock() and lets it go out of scope before it uses the fixture's own readers.
 */
#include "store/mail_fixture.h"
#include "sync/pending_ops.h"

#include <gtest/gtest.h>

namespace larkpost::sync {
namespace {
using testing::MailFixture;
using testing::Placement;
using testing::QueuedOp;

TEST(PendingOps, PayloadIsCompactWithKeysInByteOrder) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  struct Case {
    const char* kind;
    nlohmann::json payload;
    int64_t not_before;
    const char* stored;
  };
  // Keys are listed out of order on purpose: the stored text must be sorted by key and without
  // spaces, with quotes and backslashes escaped and "î" kept as UTF-8. An unknown kind with an
  // empty object is stored like the rest.
  const Case cases[] = {
      {"move",
       {{"uid", 42u}, {"srcPath", "INBOX"}, {"messageId", 7}, {"dstPath", "Archive \"old\""}, {"srcFolderId", 3}},
       1700000006,
       R"({"dstPath":"Archive \"old\"","messageId":7,"srcFolderId":3,"srcPath":"INBOX","uid":42})"},
      {"flag",
       {{"uid", 9u}, {"srcPath", "INBOX"}, {"on", true}, {"flag", "\\Seen"}},
       0,
       R"({"flag":"\\Seen","on":true,"srcPath":"INBOX","uid":9})"},
      {"mark-read", {{"srcPath", "Boîte"}}, 0, R"({"srcPath":"Boîte"})"},
      {"something-new", nlohmann::json::object(), 5, "{}"},
  };
  std::vector<QueuedOp> expected;
  for (const auto& c : cases) {
    auto db = f.lock();
    ASSERT_TRUE(queue_pending_op(*db, account, c.kind, c.payload, c.not_before).ok()) << c.kind;
    expected.push_back({account, c.kind, c.stored, c.not_before});
  }
  EXPECT_EQ(f.queued_ops(), expected);
}

TEST(PendingOps, DueRowsOfOneAccountInIdOrder) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t b = f.account("b@example.org");
  auto db = f.lock();
  // Due at exactly 100, the time asked for below, so the limit is inclusive; the row at 101 is
  // left out, and account b's row is left out although its time has come.
  const int64_t first = queue_pending_op(*db, a, "move", {{"uid", 1}}, 100).value();
  (void)queue_pending_op(*db, b, "move", {}, 0).value();
  (void)queue_pending_op(*db, a, "expunge", {}, 101).value();
  const int64_t third = queue_pending_op(*db, a, "mark-read", {}, 0).value();
  // A payload that does not parse must not fail the whole query: the row is still returned, with a
  // null payload.
  ASSERT_TRUE(db->execute("UPDATE pending_ops SET payload = 'not json' WHERE id = ?1", third).ok());

  auto due = due_pending_ops(*db, a, 100).value();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].id, first);
  EXPECT_EQ(due[0].payload, nlohmann::json({{"uid", 1}}));
  EXPECT_EQ(due[1].id, third);
  EXPECT_TRUE(due[1].payload.is_null());

  EXPECT_EQ(pending_op_by_id(*db, first).value()->kind, "move");
  ASSERT_TRUE(db->execute("DELETE FROM pending_ops WHERE id = ?1", first).ok());
  EXPECT_FALSE(pending_op_by_id(*db, first).value().has_value());
}

TEST(MessageLocations, LookUpsOfPlacementsWithAndWithoutUid) {
  MailFixture f;
  const int64_t account = f.account("a@example.org");
  const int64_t inbox = f.folder(account, "INBOX", "inbox");
  const int64_t archive = f.folder(account, "Archive", "archive");
  // Above the signed 32-bit maximum of 2147483647 but within uint32_t, so a UID read through a
  // signed int would come back wrong.
  const int64_t confirmed = f.message(account, inbox, 4000000000);
  const int64_t waiting = f.message(account, archive, std::nullopt);
  // 2^32 is one more than a uint32_t holds. The lookup must fail, since a plain cast would turn it
  // into UID 0.
  const int64_t broken = f.message(account, inbox, 4294967296);
  auto db = f.lock();

  auto located = message_location(*db, confirmed).value();
  ASSERT_TRUE(located);
  EXPECT_EQ(located->account_id, account);
  EXPECT_EQ(located->path, "INBOX");
  EXPECT_EQ(located->uid, 4000000000u);
  // A placement without a UID and an unknown message both give an empty result, not an error. The
  // lookup with role below does return the placement without a UID.
  EXPECT_FALSE(message_location(*db, waiting).value());
  EXPECT_FALSE(message_location(*db, 999).value());
  EXPECT_FALSE(message_location(*db, broken).ok());

  auto with_role = message_location_with_role(*db, waiting).value();
  ASSERT_TRUE(with_role);
  EXPECT_EQ(with_role->folder_id, archive);
  EXPECT_EQ(with_role->path, "Archive");
  EXPECT_EQ(with_role->role, "archive");
  EXPECT_FALSE(with_role->uid);
  EXPECT_FALSE(message_location_with_role(*db, 999).value());

  EXPECT_EQ(folder_account_and_path(*db, archive).value().path, "Archive");
  EXPECT_EQ(folder_account_and_path(*db, 999).error(), "Query returned no rows");

  EXPECT_FALSE(has_body(*db, confirmed).value());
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
  f.exec("UPDATE messages SET pinned = 1");

  {
    auto db = f.lock();
    ASSERT_TRUE(move_message_locally(*db, labelled, inbox, archive, std::nullopt).ok());
  }
  // The moved placement has no UID, because the one from INBOX means nothing in Archive. The Work
  // placement keeps its 11, and the move clears the pin.
  EXPECT_EQ(f.placements(labelled), (std::vector<Placement>{{work, 11}, {archive, std::nullopt}}));
  EXPECT_EQ(f.integer("SELECT pinned FROM messages WHERE id = ?1", labelled), 0);

  // Into a folder that already holds the message: the moving placement merges into it.
  {
    auto db = f.lock();
    ASSERT_TRUE(move_message_locally(*db, labelled, archive, work, std::nullopt).ok());
  }
  // The placement already in Work wins, so its UID 11 survives the merge.
  EXPECT_EQ(f.placements(labelled), (std::vector<Placement>{{work, 11}}));
}

}  // namespace
}  // namespace larkpost::sync
