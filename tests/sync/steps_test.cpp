// The sync engine's decisions that need no server: names and roles of folders, what a pass does
// with the UIDs it sees, thread keys, the prefetch window, and bodies stored against the database.
#include "store/mail_fixture.h"
#include "store/mail_sync.h"
#include "store/pending_ops.h"
#include "sync/bodies.h"
#include "sync/folders.h"
#include "sync/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace larkpost::sync {
namespace {

TEST(FolderNames, ModifiedUtf7) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Entw&APw-rfe", "Entwürfe"},
      {"&-", "&"},
      {"A&-B", "A&B"},
      {"A&B", "A&B"},  // no closing hyphen: as sent
      {"&Jjo-!", "☺!"},
      {"&2DXcAQ-", "𝐁"},         // a surrogate pair
      {"&2D0-", "&2D0-"},        // an unpaired surrogate
      {"&AAA=-", "&AAA=-"},      // padding is refused
      {"&APx-&APw-", "&APx-ü"},  // the first run leaves bits set
      {"&AP,-", "&AP,-"},        // trailing bits not zero
      {"&AGEAYgBj-", "abc"},
      {"&ZeVnLIqe-/x", "日本語/x"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(decode_mailbox_name(raw), shown) << raw;
}

imap::ListEntry entry(std::string name, std::vector<std::string> attributes = {},
                      std::optional<std::string> delimiter = "/") {
  return imap::ListEntry{std::move(attributes), std::move(delimiter), std::move(name)};
}

TEST(FolderNames, KeptMailboxesNamesAndRoles) {
  const std::vector<imap::ListEntry> listed = {
      entry("Parent", {"\\Noselect", "\\HasChildren"}),
      entry("Sent Items"),
      entry("Parent/Trash"),
      entry("inbox"),
      entry("[Gmail]/All Mail", {"\\All"}),
      entry("[Gmail]/Starred", {"\\Flagged"}),
      entry("[Gmail]/Important"),
      entry("[Google Mail]/Important"),
      entry("[Gmail]/important"),
      entry("Other/Trash"),
      entry("Archive/Inbox"),
      entry("Projects/"),
      entry("Outbox", {"\\HasNoChildren", "\\Sent"}),
      entry("Bin", {"\\Trash"}),
      entry("INBOX.Junk", {}, "."),
      entry("Plain", {}, std::nullopt),
  };
  const std::vector<ServerFolder> expected = {
      {"Sent Items", "Sent Items", "custom"},  // the server's \Sent wins, wherever it stands
      {"Parent/Trash", "Trash", "custom"},     // a \Trash attribute is listed too
      {"inbox", "Inbox", "inbox"},
      {"[Gmail]/important", "important", "custom"},
      {"Other/Trash", "Trash", "custom"},
      {"Archive/Inbox", "Inbox", "custom"},
      {"Projects/", "", "custom"},
      {"Outbox", "Outbox", "sent"},
      {"Bin", "Bin", "trash"},
      {"INBOX.Junk", "Junk", "junk"},
      {"Plain", "Plain", "custom"},
  };
  EXPECT_EQ(classify_folders(listed), expected);

  // Without attributes, the first of two guesses wins.
  EXPECT_EQ(classify_folders({entry("A/Trash"), entry("B/Trash")}),
            (std::vector<ServerFolder>{{"A/Trash", "Trash", "trash"}, {"B/Trash", "Trash", "custom"}}));
  for (const auto& [name, role] : std::vector<std::pair<std::string, std::string>>{{"SENT MAIL", "sent"},
                                                                                   {"Deleted Messages", "trash"},
                                                                                   {"junk e-mail", "junk"},
                                                                                   {"Archives", "archive"},
                                                                                   {"draft", "drafts"},
                                                                                   {"Inbox", "inbox"},
                                                                                   {"", "custom"},
                                                                                   {" sent", "custom"},
                                                                                   {"Ｓent", "custom"}})
    EXPECT_EQ(role_from_folder_name(name), role) << name;
}

TEST(FolderPass, PlanAndFlags) {
  const std::vector<store::StoredUid> local = {{1}, {2}, {5}, {8}};
  // The server's UIDs in any order, a repeated one counted once.
  FolderPlan plan = plan_folder({2, 3, 4, 5, 9, 7, 3, 10}, local, store::UidSet{4, 1});
  EXPECT_EQ(plan.vanished, (std::vector<uint32_t>{1, 8}));      // a queued move does not keep it
  EXPECT_EQ(plan.fresh, (std::vector<uint32_t>{10, 9, 7, 3}));  // newest first; 4 waits for its move
  EXPECT_EQ(plan.kept, 2u);
  // A UID held twice (a broken store) is one message for the plan.
  plan = plan_folder({}, {{6}, {6}}, {});
  EXPECT_EQ(plan.vanished, (std::vector<uint32_t>{6}));
  EXPECT_EQ(plan.kept, 0u);
  plan = plan_folder({4294967295u, 1}, {}, {});
  EXPECT_EQ(plan.fresh, (std::vector<uint32_t>{4294967295u, 1}));

  imap::FetchData none;
  EXPECT_EQ(unread_and_flagged_of_fetch(none), std::pair(true, false));
  imap::FetchData both;
  both.flags = std::vector<std::string>{"\\Seen", "\\Flagged"};
  EXPECT_EQ(unread_and_flagged_of_fetch(both), std::pair(false, true));
  EXPECT_EQ(uid_set_text({42, 7, 42}), "42,7,42");
  EXPECT_EQ(uid_set_text({5, 4, 3, 1, 9, 10, 11, 11, 4294967295}), "3:5,1,9:11,11,4294967295");
  EXPECT_EQ(uid_set_text({}), "");
}

TEST(FolderPass, ThreadKeys) {
  parse::FetchedHeaders h;
  EXPECT_EQ(store::thread_key_of(h), std::nullopt);
  h.message_id = "";
  EXPECT_EQ(store::thread_key_of(h), "");
  h.message_id = "own@x";
  h.in_reply_to = " \u3000 ";
  EXPECT_EQ(store::thread_key_of(h), "own@x");
  h.in_reply_to = "parent@x";
  EXPECT_EQ(store::thread_key_of(h), "parent@x");
  h.references = "\u2003root@x\u00a0second@x";
  EXPECT_EQ(store::thread_key_of(h), "root@x");
}

TEST(Prefetch, CutoffFromBodyDays) {
  const int64_t now = 1'700'000'000;
  const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
      {std::nullopt, 0},
      {"", 0},
      {"abc", 0},
      {" 30", 0},
      {"30 ", 0},
      {"3.5", 0},
      {"0", 0},
      {"-5", 0},
      {"++30", 0},
      {"+", 0},
      {"30", now - 30 * 86400},
      {"+30", now - 30 * 86400},
      {"19675", now - 19675 * 86400},
      {"19676", 0},  // reaches back before 1970: every message
      {"9223372036854775807", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& [setting, cutoff] : cases) EXPECT_EQ(prefetch_cutoff(setting, now), cutoff) << setting.value_or("-");
}

class StoredMail : public ::testing::Test {
 protected:
  testing::MailFixture f;
  int64_t account = f.account("alice@example.com");
  int64_t inbox = f.folder(account, "INBOX", "inbox");
};

TEST_F(StoredMail, FetchedMessageRowsPlacementSearchAndContact) {
  store::FetchedMessage m;
  m.uid = 7;
  m.account_id = account;
  m.folder_id = inbox;
  m.arrival = 1'600'000'000;
  m.size = 1234;
  m.unread = false;
  m.headers.from_name = "ann@example.org";
  m.headers.from_address = "ann@example.org";
  m.headers.subject = "Lunch";
  m.headers.to_list = "Bob";
  m.headers.cc_list = "Cy";
  m.headers.message_id = "m1@x";
  m.headers.auth = "";
  int64_t personal = 0, mailing = 0;
  {
    auto db = f.lock();
    personal = *store::store_fetched_message(*db, m);
    m.uid = 8;
    m.headers.focused = false;
    m.headers.from_address = m.headers.from_name = "news@shop.example";
    m.headers.date = 1'650'000'000;
    mailing = *store::store_fetched_message(*db, m);
  }
  // Without a Date header the arrival is the date, in the message and in its placement alike.
  EXPECT_EQ(f.integer("SELECT date FROM messages WHERE id = ?1", personal), 1'600'000'000);
  EXPECT_EQ(f.integer("SELECT date FROM message_folders WHERE message_id = ?1", personal), 1'600'000'000);
  EXPECT_EQ(f.integer("SELECT date FROM message_folders WHERE message_id = ?1", mailing), 1'650'000'000);
  EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", personal), 0);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM messages WHERE id = ?1 AND auth = '' AND thread_key = 'm1@x'", personal),
            1);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM search_index WHERE rowid = ?1 AND sender = 'ann@example.org "
                      "ann@example.org' AND recipients = 'Bob Cy' AND body = ''",
                      personal),
            1);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM search_index_by_date_keys WHERE message_id = ?1", mailing), 1);
  // Only the personal message's sender becomes a contact, used at the message's date.
  EXPECT_EQ(
      f.integer("SELECT COUNT(*) FROM contacts WHERE address = 'ann@example.org' AND last_used = ?1", 1'600'000'000),
      1);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM contacts WHERE address = 'news@shop.example' OR ?1 = 0", 1), 0);
}

TEST_F(StoredMail, BodiesAreStoredWholeAndSkippedForDeletedMessages) {
  int64_t id = f.message(account, inbox, 3);
  parse::ParsedBody body;
  body.plain = "hello there";
  body.preview = "hello there";
  body.attachments = {{"pic.png", "image/png", 10, "c1"}};
  auto store = [&] {
    auto db = f.lock();
    store::StoredBodies stored = store::store_bodies(*db, {{id, &body}});
    EXPECT_TRUE(stored.failure.ok());
    return stored.stored;
  };
  using Outcomes = std::vector<store::BodyStored>;
  EXPECT_EQ(store(), Outcomes{store::BodyStored::First});
  body.attachments.clear();
  // again: replaces, never adds
  EXPECT_EQ(store(), Outcomes{store::BodyStored::Replaced});
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM attachments WHERE message_id = ?1", id), 0);
  EXPECT_EQ(f.integer("SELECT has_attachment FROM messages WHERE id = ?1", id), 0);
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM search_index WHERE rowid = ?1 AND body = 'hello there'", id), 1);

  f.exec("DELETE FROM messages WHERE id = " + std::to_string(id));
  EXPECT_EQ(store(), Outcomes{store::BodyStored::MessageGone});
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodies WHERE message_id = ?1", id), 0);
}

// A chunk's bodies go in one transaction, yet each is whole or absent: a failure at the third of
// five keeps the first two, leaves no part of the third and stores none after it.
TEST_F(StoredMail, BodiesOfAChunkStopAtTheFirstFailureKeepingThoseBefore) {
  std::vector<int64_t> ids;
  for (uint32_t uid = 1; uid <= 5; ++uid) ids.push_back(f.message(account, inbox, uid));
  f.exec("CREATE TEMP TRIGGER refuse_third BEFORE INSERT ON attachments WHEN new.message_id = " +
         std::to_string(ids[2]) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  parse::ParsedBody body;
  body.plain = "words";
  body.preview = "words";
  body.attachments = {{"a.pdf", "application/pdf", 3, std::nullopt}};
  std::vector<std::pair<int64_t, const parse::ParsedBody*>> chunk;
  for (int64_t id : ids) chunk.emplace_back(id, &body);
  store::StoredBodies stored;
  {
    auto db = f.lock();
    stored = store::store_bodies(*db, chunk);
    EXPECT_FALSE(db->in_transaction());
  }
  ASSERT_FALSE(stored.failure.ok());
  EXPECT_NE(stored.failure.error().find("disk full"), std::string::npos);
  EXPECT_EQ(stored.stored, (std::vector<store::BodyStored>{store::BodyStored::First, store::BodyStored::First}));
  for (size_t i = 0; i < ids.size(); ++i) {
    const int64_t kept = i < 2 ? 1 : 0;
    EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodies WHERE message_id = ?1", ids[i]), kept) << i;
    EXPECT_EQ(f.integer("SELECT COUNT(*) FROM attachments WHERE message_id = ?1", ids[i]), kept) << i;
    EXPECT_EQ(f.integer("SELECT has_attachment FROM messages WHERE id = ?1", ids[i]), kept) << i;
    EXPECT_EQ(f.integer("SELECT COUNT(*) FROM search_index WHERE rowid = ?1 AND body = 'words'", ids[i]), kept) << i;
  }
}

// The prefetch's listing and counts follow every way a message gains or loses its body: stored
// by the sync, written by anyone else, gone with its message, or the message's date changed.
TEST_F(StoredMail, MissingBodiesAndCountsFollowEveryWriter) {
  int64_t archive = f.folder(account, "Archive", "archive");
  int64_t other = f.account("bob@example.com");
  int64_t old_one = f.message(account, inbox, 1), newer = f.message(account, inbox, 2);
  int64_t unplaced = f.message(account, archive, std::nullopt), elsewhere = f.message(other, inbox, 9);
  f.exec("UPDATE messages SET date = 100 WHERE id = " + std::to_string(old_one));
  f.exec("UPDATE messages SET date = 200 WHERE id = " + std::to_string(newer));
  f.place(newer, archive, 5);
  auto listed = [&](uint32_t limit, int64_t cutoff) {
    auto db = f.lock();
    std::vector<std::pair<int64_t, uint32_t>> rows;
    auto missing = store::messages_missing_body(*db, account, limit, cutoff);
    EXPECT_TRUE(missing.ok());
    for (const auto& row : missing.value()) rows.emplace_back(row.message_id, row.uid);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  auto counts = [&] {
    auto db = f.lock();
    auto c = *store::body_counts(*db, account);
    return std::pair(c.with_body, c.all);
  };
  using Rows = std::vector<std::pair<int64_t, uint32_t>>;
  // One row per placement with a UID, within the cutoff; the other account's mail is not counted.
  EXPECT_EQ(listed(10, 0), (Rows{{old_one, 1}, {newer, 2}, {newer, 5}}));
  EXPECT_EQ(listed(10, 150), (Rows{{newer, 2}, {newer, 5}}));
  EXPECT_EQ(listed(1, 0).size(), 1u);
  EXPECT_EQ(counts(), std::pair(0u, 3u));

  parse::ParsedBody body;
  body.plain = "text";
  {
    auto db = f.lock();
    ASSERT_TRUE(store::store_bodies(*db, {{newer, &body}}).failure.ok());
  }
  f.exec("INSERT INTO bodies (message_id, plain) VALUES (" + std::to_string(unplaced) + ", '')");
  EXPECT_EQ(listed(10, 0), (Rows{{old_one, 1}}));
  EXPECT_EQ(counts(), std::pair(2u, 3u));
  // A changed date moves the message within the window; a deleted body is missing again.
  f.exec("UPDATE messages SET date = 50 WHERE id = " + std::to_string(old_one));
  EXPECT_TRUE(listed(10, 60).empty());
  f.exec("DELETE FROM bodies WHERE message_id = " + std::to_string(newer));
  EXPECT_EQ(listed(10, 0), (Rows{{old_one, 1}, {newer, 2}, {newer, 5}}));
  // A deleted message leaves nothing behind, with or without a body.
  f.exec("DELETE FROM messages WHERE id IN (" + std::to_string(newer) + ", " + std::to_string(unplaced) + ")");
  EXPECT_EQ(listed(10, 0), (Rows{{old_one, 1}}));
  EXPECT_EQ(counts(), std::pair(0u, 1u));
  EXPECT_EQ(f.integer("SELECT COUNT(*) FROM bodyless_messages WHERE message_id != ?1", elsewhere), 1);
}

TEST_F(StoredMail, QueuedOperationsRecordTheFolderUidValidity) {
  f.exec("UPDATE folders SET uid_validity = 77 WHERE id = " + std::to_string(inbox));
  int64_t archive = f.folder(account, "Archive", "archive");
  auto db = f.lock();
  ASSERT_TRUE(store::queue_pending_op(*db, account, store::ExpungeOp{"INBOX", 4}, 0).ok());
  ASSERT_TRUE(store::queue_pending_op(*db, account, store::ExpungeOp{"Archive", 5}, 0).ok());
  auto payloads =
      db->query_all("SELECT payload FROM pending_ops ORDER BY id", [](const db::Row& r) { return r.text(0); });
  EXPECT_EQ(*payloads, (std::vector<std::string>{R"({"srcPath":"INBOX","uid":4,"uidValidity":77})",
                                                 R"({"srcPath":"Archive","uid":5})"}));
  // Only the recorded value can disagree with the folder; rows from before keep matching.
  auto op = store::decode_pending_op("expunge", (*payloads)[0]);
  EXPECT_TRUE(store::matches_uid_validity(op, 77u));
  EXPECT_FALSE(store::matches_uid_validity(op, 78u));
  EXPECT_TRUE(store::matches_uid_validity(store::decode_pending_op("expunge", (*payloads)[1]), 78u));
  EXPECT_EQ(*store::uids_with_pending_ops(*db, account, "INBOX", 78u), store::UidSet{});
  EXPECT_EQ(*store::uids_with_pending_ops(*db, account, "INBOX", 77u), store::UidSet{4});
  ASSERT_TRUE(store::drop_stale_pending_ops(*db, account, "INBOX", 78u).ok());
  EXPECT_EQ(db->query_row("SELECT COUNT(*) FROM pending_ops", [](const db::Row& r) { return r.int64(0); }).value(), 1);
  (void)archive;
}

}  // namespace
}  // namespace larkpost::sync
