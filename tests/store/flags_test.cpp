/*
 * Checks the changes a user makes to messages and folders: read marks, favourites, categories and
 * snoozes. Each change goes to the local database and is announced by a mail-changed event.
 * Marking a folder read also queues an operation for the mail server and wakes the account's
 * running loop to carry it out, which the other changes here do not need. The fixture stands in
 * for the app and hands over the queued operations, wake-ups and events; taking the events empties
 * the list, so later checks see just what came after.
 */
#include "store/flags.h"
#include "store/mail_fixture.h"

#include <gtest/gtest.h>

namespace larkpost::store {
namespace {
using testing::MailFixture;
using testing::QueuedOp;
using Events = std::vector<std::pair<std::string, std::string>>;

// The event as one call announces it, however many accounts the call touched.
const Events kChangedAll = {{"mail-changed", "0"}};

TEST(MarkFolderRead, NegativeIdMarksEveryInboxQueuesOnePerFolderAndWakesItsLoop) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t b = f.account("b@example.org");
  const int64_t quiet = f.account("c@example.org");
  const int64_t inbox_a = f.folder(a, "INBOX", "inbox");
  const int64_t other_a = f.folder(a, "Lists");
  const int64_t inbox_b = f.folder(b, "Posteingang", "inbox");
  const int64_t inbox_quiet = f.folder(quiet, "INBOX", "inbox");
  const int64_t m1 = f.message(a, inbox_a, 1);
  const int64_t m2 = f.message(b, inbox_b, 2);
  const int64_t in_lists = f.message(a, other_a, 3);
  (void)f.message(quiet, inbox_quiet, 4);
  // With its only message read, this account has nothing to mark: it must get no queued operation
  // and no wake-up, though it has an inbox and a running loop.
  f.exec("UPDATE messages SET unread = 0 WHERE account_id = " + std::to_string(quiet));
  auto wake_a = f.running_loop(a);
  auto wake_b = f.running_loop(b);
  auto wake_quiet = f.running_loop(quiet);

  ASSERT_TRUE(mark_folder_read(f.app(), f.state(), -1).ok());

  // The operation names the folder by its path on the server. The second inbox is found by its
  // role, as its path is "Posteingang".
  EXPECT_EQ(f.queued_ops(), (std::vector<QueuedOp>{{a, "mark-read", R"({"srcPath":"INBOX"})", 0},
                                                   {b, "mark-read", R"({"srcPath":"Posteingang"})", 0}}));
  for (int64_t id : {m1, m2}) EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", id), 0);
  // The Lists folder belongs to an account whose inbox was marked, and its message has to stay
  // unread.
  EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", in_lists), 1);
  EXPECT_TRUE(f.woken(wake_a));
  EXPECT_TRUE(f.woken(wake_b));
  EXPECT_FALSE(f.woken(wake_quiet));
  EXPECT_EQ(f.take_events(), kChangedAll);
}

TEST(MarkFolderRead, NothingUnreadOrNoSuchFolderQueuesNothingButStillAnnounces) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t inbox = f.folder(a, "INBOX", "inbox");
  const int64_t shared = f.message(a, inbox, 1);
  const int64_t lists = f.folder(a, "Lists");
  // Puts the same message into a second folder, so one message row is seen from two places.
  f.place(shared, lists, 7);
  auto wake = f.running_loop(a);

  // Marking the INBOX read also reads the message where it lies in Lists: unread is the message's.
  ASSERT_TRUE(mark_folder_read(f.app(), f.state(), inbox).ok());
  // Uses up the wake-up and events of the first call, so that the checks below speak for the later
  // calls alone.
  ASSERT_TRUE(f.woken(wake));
  (void)f.take_events();
  ASSERT_TRUE(mark_folder_read(f.app(), f.state(), lists).ok());
  EXPECT_EQ(f.take_events(), kChangedAll);
  EXPECT_EQ(mark_folder_read(f.app(), f.state(), 999).error(), "This folder no longer exists.");
  EXPECT_TRUE(f.take_events().empty());
  // The one operation is that of the first call; neither the folder with nothing unread nor the
  // unknown id added any.
  EXPECT_EQ(f.queued_ops().size(), 1u);
  EXPECT_FALSE(f.woken(wake));
}

TEST(LocalMarks, FavouritesCategoriesAndSnoozesAreStoredAndAnnounced) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t inbox = f.folder(a, "INBOX", "inbox");
  const int64_t m = f.message(a, inbox, 1);
  // Turns an SQL NULL into the word "NULL", so an emptied column compares as text. The queries
  // need no WHERE, as there is one folder and one message.
  auto text = [&](const char* sql) {
    auto db = f.lock();
    return db->query_row(sql, [](const db::Row& r) { return r.opt_text(0).value_or("NULL"); }).value();
  };

  ASSERT_TRUE(set_favorite(f.app(), f.state(), inbox, true).ok());
  EXPECT_EQ(text("SELECT favorite FROM folders"), "1");
  ASSERT_TRUE(set_favorite(f.app(), f.state(), inbox, false).ok());
  EXPECT_EQ(text("SELECT favorite FROM folders"), "0");

  // The list is stored as JSON just as it was given: duplicates and outer spaces stay, quotes are
  // escaped, and an empty list becomes "[]", not NULL.
  const std::pair<std::vector<std::string>, std::string> categories[] = {
      {{}, "[]"}, {{"Work", "Work"}, R"(["Work","Work"])"}, {{" Fête \"x\" "}, R"([" Fête \"x\" "])"}};
  for (const auto& [list, stored] : categories) {
    ASSERT_TRUE(set_categories(f.app(), f.state(), m, list).ok());
    EXPECT_EQ(text("SELECT categories FROM messages"), stored);
  }

  // Starts from a read message to show that snoozing it and taking the snooze back leave it read.
  // It turns unread when a snooze runs out, as the next test shows.
  f.exec("UPDATE messages SET unread = 0");
  ASSERT_TRUE(snooze(f.app(), f.state(), m, 1900000000).ok());
  EXPECT_EQ(text("SELECT snoozed_until FROM messages"), "1900000000");
  ASSERT_TRUE(snooze(f.app(), f.state(), m, std::nullopt).ok());
  EXPECT_EQ(text("SELECT snoozed_until FROM messages"), "NULL");
  EXPECT_EQ(text("SELECT unread FROM messages"), "0");
  // Two favourite changes, three category lists and two snoozes make seven events.
  EXPECT_EQ(f.take_events(), Events(7, kChangedAll[0]));
  // An id that no row has changes nothing: it is refused and nothing is announced.
  EXPECT_EQ(snooze(f.app(), f.state(), 999, 5).error(), "This message no longer exists.");
  EXPECT_EQ(set_categories(f.app(), f.state(), 999, {"Work"}).error(), "This message no longer exists.");
  EXPECT_EQ(set_favorite(f.app(), f.state(), 999, true).error(), "This folder no longer exists.");
  EXPECT_TRUE(f.take_events().empty());
}

TEST(WakeDueSnoozes, WakesDueMessagesAsUnreadAndNamesEachAccountOnce) {
  MailFixture f;
  const int64_t a = f.account("a@example.org");
  const int64_t b = f.account("b@example.org");
  const int64_t inbox_a = f.folder(a, "INBOX", "inbox");
  const int64_t inbox_b = f.folder(b, "INBOX", "inbox");
  const int64_t due1 = f.message(a, inbox_a, 1);
  const int64_t due2 = f.message(a, inbox_a, 2);
  const int64_t later = f.message(b, inbox_b, 3);
  f.exec("UPDATE messages SET unread = 0");
  // One message lies on the limit, one a second before it and one a second after. A snooze is due
  // when its time is at or before the given time, so 1000 and 999 wake at 1000 and 1001 does not.
  for (auto [id, until] : {std::pair{due1, 1000}, {due2, 999}, {later, 1001}}) {
    auto db = f.lock();
    ASSERT_TRUE(db->execute("UPDATE messages SET snoozed_until = ?2 WHERE id = ?1", id, until).ok());
  }

  {
    auto db = f.lock();
    // Both due messages belong to the first account, which is named once. The second call finds
    // nothing, because waking has cleared their snooze times.
    EXPECT_EQ(wake_due_snoozes(*db, 1000).value(), std::vector<int64_t>{a});
    EXPECT_TRUE(wake_due_snoozes(*db, 1000).value().empty());
  }
  for (int64_t id : {due1, due2}) {
    EXPECT_EQ(f.integer("SELECT unread FROM messages WHERE id = ?1", id), 1);
    EXPECT_EQ(f.integer("SELECT snoozed_until IS NULL FROM messages WHERE id = ?1", id), 1);
  }
  // Tests two columns in one number: read (0) plus 1001 gives 1001. An unread message would give
  // 1002, and a cleared snooze NULL.
  EXPECT_EQ(f.integer("SELECT unread + snoozed_until FROM messages WHERE id = ?1", later), 1001);
}

}  // namespace
}  // namespace larkpost::store
