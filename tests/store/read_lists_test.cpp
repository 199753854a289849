// Message pages, pinned messages, the folder pane and conversations, driven through the
// dispatcher as the page calls them, over a real encrypted database.
#include "read_fixture.h"

#include "db/schema.h"
#include "store/summaries.h"

#include <chrono>
#include <random>

namespace larkpost::testing {
namespace {

using std::pair;
using std::vector;

// Unix time from the wall clock. Commands run through call() are given no time of their own, so a
// snooze meant to be still running is set an hour past this value. Tests that need an exact second
// pass their own time straight to the store functions instead.
int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One small mailbox in which each message differs from its neighbours in a trait that a page
// orders by, filters by or hides by. The tests name messages by their ids, and the expected lists
// rest on the insertion order as much as on the dates, because equal dates fall back to the higher
// id.
class MessagePages : public MailStore {
 protected:
  void SetUp() override {
    MailStore::SetUp();
    a = account("a@example.org");
    b = account("b@example.org");
    inbox_a = folder(a, "Inbox", "inbox");
    label_a = folder(a, "Work");
    inbox_b = folder(b, "INBOX", "inbox");
    // An hour ahead leaves the snooze of m3 running for the whole test, whereas the snooze of m4
    // ended at second 5 of 1970.
    const int64_t later = now_seconds() + 3600;
    m1 = mail(a, {inbox_a}, {.date = 100, .flagged = true});
    m2 = mail(a, {inbox_a}, {.date = 200, .unread = true, .focused = false});
    m3 = mail(a, {inbox_a}, {.date = 300, .flagged = true, .snoozed_until = later});
    m4 = mail(a, {inbox_a}, {.date = 150, .snoozed_until = 5});
    // Same date as m2 but inserted later, so it has the higher id and comes before m2. It is also
    // the one message here with two placements, which lets the label page be told apart from the
    // inbox page.
    m5 = mail(a, {inbox_a, label_a}, {.date = 200});
    m6 = mail(b, {inbox_b}, {.date = 250});
    m7 = mail(a, {inbox_a}, {.date = 400, .message_id = "<draft@x>"});
    m8 = mail(b, {inbox_b}, {.date = 120, .message_id = "<draft@x>"});
    // The draft belongs to account a alone. That hides m7, which has the same account and
    // Message-ID, while m8 in account b has the same Message-ID and must stay visible.
    exec("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (?1, '{}', 0, '<draft@x>')", a);
  }

  // Builds the arguments of list_messages. The rest is pasted in just before the closing brace, so
  // it has to be empty or begin with a comma, as in ,"focused":true.
  std::string page(int64_t folder, const std::string& rest = "") {
    return R"({"folderId":)" + std::to_string(folder) + R"(,"limit":100,"offset":0)" + rest + "}";
  }

  int64_t a = 0, b = 0, inbox_a = 0, label_a = 0, inbox_b = 0;
  int64_t m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0, m7 = 0, m8 = 0;
};

// Hiding and filtering come before paging. The visible inbox is m5, m2, m4, m1, so limit 2 at
// offset 1 gives m2, m4, and offset 4 is already past the end. A null filter means no filter, but
// an empty or unknown "only" text matches nothing instead of being ignored.
TEST_F(MessagePages, OrdersFiltersAndPagesAsTheListShowsThem) {
  struct Case {
    std::string args;
    vector<int64_t> expected;
  };
  const vector<Case> cases = {
      // Newest placement first, equal dates by the higher id; the future snooze (m3) and the server
      // copy of a local draft (m7) are hidden, a snooze whose time has passed (m4) is not.
      {page(inbox_a), {m5, m2, m4, m1}},
      // Every inbox of every account in one order; the other account's message with the draft's
      // Message-ID stays.
      {page(-1), {m6, m5, m2, m4, m8, m1}},
      {page(-2), {}},
      {page(9999), {}},
      {page(label_a), {m5}},
      {page(inbox_a, R"(,"focused":true)"), {m5, m4, m1}},
      {page(inbox_a, R"(,"focused":false)"), {m2}},
      {page(inbox_a, R"(,"focused":null,"only":null)"), {m5, m2, m4, m1}},
      {page(inbox_a, R"(,"only":"unread")"), {m2}},
      {page(inbox_a, R"(,"only":"flagged")"), {m1}},
      {page(inbox_a, R"(,"only":"unread","focused":false)"), {m2}},
      {page(inbox_a, R"(,"only":"unread","focused":true)"), {}},
      {page(inbox_a, R"(,"only":"")"), {}},
      {page(inbox_a, R"(,"only":"read")"), {}},
      {R"({"folderId":)" + std::to_string(inbox_a) + R"(,"limit":2,"offset":1})", {m2, m4}},
      {R"({"folderId":)" + std::to_string(inbox_a) + R"(,"limit":0,"offset":0})", {}},
      {R"({"folderId":)" + std::to_string(inbox_a) + R"(,"limit":10,"offset":4})", {}},
  };
  // The arguments are printed on a mismatch because the cases share this one line and would
  // otherwise look alike in the output.
  for (const auto& c : cases) EXPECT_EQ(ids(call("list_messages", c.args)), c.expected) << c.args;
  // The label's placement carries the label folder.
  EXPECT_EQ(placements(call("list_messages", page(label_a))), (vector<pair<int64_t, int64_t>>{{m5, label_a}}));
}

// Pins the boundary of a snooze: an end equal to now is over, an end one second later is not. The
// store function is called directly because only there can the test choose now; through the
// dispatcher the second could pass between insert and query.
TEST_F(MessagePages, ASnoozeEndingExactlyNowIsListed) {
  const int64_t now = 1'800'000'000;
  const int64_t due = mail(a, {label_a}, {.date = 10, .snoozed_until = now});
  mail(a, {label_a}, {.date = 20, .snoozed_until = now + 1});
  auto db = state_->db.lock();
  // The two nullopt arguments leave the focused and "only" filters off, so the snooze alone
  // decides what is missing from the label. What remains is m5 with date 200, then the due message
  // with date 10.
  auto rows = store::query_message_page(*db, label_a, std::nullopt, std::nullopt, 100, 0, now);
  ASSERT_TRUE(rows) << rows.error();
  vector<int64_t> listed;
  for (const auto& r : *rows) listed.push_back(r.id);
  EXPECT_EQ(listed, (vector<int64_t>{m5, due}));
}

// A request for 1000 rows out of 501 must come back with 500, so the cap has to come from the
// command and not from the limit asked for or from a shortage of mail.
TEST_F(MessagePages, OnePageHoldsAtMost500) {
  const int64_t big = folder(a, "Big");
  // Without an open transaction SQLite would commit each insert by itself, which is far slower for
  // hundreds of rows.
  exec("BEGIN");
  for (int i = 0; i < 501; ++i) mail(a, {big}, {.date = i});
  exec("COMMIT");
  EXPECT_EQ(ids(call("list_messages", R"({"folderId":)" + std::to_string(big) + R"(,"limit":1000,"offset":0})")).size(),
            500u);
}

// Guards the speed of a page, which a comparison of results could not notice. It asks SQLite for
// the plan of each of the 12 statements (three indexes, one or three folders, with and without
// hiding) and looks for the index name in it.
TEST_F(MessagePages, APageIsReadFromDateIndexesWithoutSorting) {
  auto db = state_->db.lock();
  using store::PageIndex;
  for (auto [index, name] : vector<pair<PageIndex, std::string>>{{PageIndex::kPlacements, "message_folders_by_date"},
                                                                 {PageIndex::kFocused, "folder_page_order_focused"},
                                                                 {PageIndex::kFlagged, "folder_page_order_flagged"}})
    for (size_t folders : {1u, 3u})
      for (bool hiding : {false, true}) {
        // EXPLAIN QUERY PLAN only describes the statement and does not run it, so no parameters
        // need binding. Column 3 of each plan row is the readable detail text.
        auto plan = db->query_all("EXPLAIN QUERY PLAN " + store::message_page_statement(index, folders, hiding),
                                  [](const db::Row& r) { return r.text(3); });
        ASSERT_TRUE(plan) << plan.error();
        std::string text;
        for (const auto& line : *plan) text += line + "\n";
        EXPECT_NE(text.find(name), std::string::npos) << text;
        // SQLite writes USE TEMP B-TREE into the plan when it must collect and sort rows itself. A
        // page read that way would cost as much as the whole folder, however small its limit.
        EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;
      }
}

// A few hundred placements over two accounts' inboxes and a label, with many equal dates, snoozes,
// a draft's server copy, and then moves, focus changes, replaced placements and deletes: every
// page kind, at every offset, must hold what the plain statement (join everything, then sort)
// holds.
class PageOrders : public MailStore {
 protected:
  // Fills the mailbox first and then alters it with plain SQL inside one transaction. The stored
  // page order has to follow each kind of change, not merely the first insert, for the comparisons
  // to hold.
  void SetUp() override {
    MailStore::SetUp();
    const int64_t a = account("a@example.org"), b = account("b@example.org");
    // The positions matter further down: 0 is the first account's inbox, 1 its label and 2 the
    // second account's inbox.
    folders = {folder(a, "Inbox", "inbox"), folder(a, "Work"), folder(b, "INBOX", "inbox")};
    // A fixed seed gives the same mailbox on each run, so a mismatch can be repeated. Adding,
    // removing or reordering a draw changes all the messages after it.
    std::mt19937 rng(11);
    exec("BEGIN");
    vector<int64_t> ids;
    for (int i = 0; i < 300; ++i) {
      const bool second = rng() % 3 == 0;
      // 300 messages share 30 possible dates a minute apart, about ten to a date, so the
      // tie-breaks decide much of the order. Message-IDs repeat after 250, which gives i = 0 and i
      // = 250 the same one.
      const Mail m = {.date = 1'700'000'000 + static_cast<int64_t>(rng() % 30) * 60,
                      .unread = rng() % 2 == 0,
                      .flagged = rng() % 4 == 0,
                      .focused = rng() % 3 != 0,
                      .snoozed_until = rng() % 17 == 0 ? std::optional<int64_t>(kNow + 60) : std::nullopt,
                      // Appended: GCC 12 at -O3 misreads "<" + std::to_string(...) as an overlapping copy.
                      .message_id = std::string("<").append(std::to_string(i % 250)).append("@x>")};
      ids.push_back(second ? mail(b, {folders[2]}, m)
                           : (rng() % 4 == 0 ? mail(a, {folders[0], folders[1]}, m) : mail(a, {folders[0]}, m)));
    }
    // Messages 7 and 257 both carry this Message-ID. The draft hides those of them that landed in
    // account a and leaves any in account b visible.
    exec("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (?1, '{}', 0, '<7@x>')", a);
    // Subtracting from 1 flips the mark whichever way it stood, so messages both enter and leave
    // the focused and flagged pages.
    for (size_t i = 0; i < ids.size(); i += 7) exec("UPDATE messages SET focused = 1 - focused WHERE id = ?1", ids[i]);
    for (size_t i = 1; i < ids.size(); i += 5) exec("UPDATE messages SET flagged = 1 - flagged WHERE id = ?1", ids[i]);
    // Moves inbox mail to the label. OR IGNORE skips a row whose move would break a uniqueness
    // rule, as for a message that already lies in both folders. Mail of the second account does
    // not match the WHERE and stays where it is.
    for (size_t i = 3; i < ids.size(); i += 11)
      exec("UPDATE OR IGNORE message_folders SET folder_id = ?2 WHERE message_id = ?1 AND folder_id = ?3", ids[i],
           folders[1], folders[0]);
    // Rewrites placements under their own key with a date 30 seconds earlier, halfway between two
    // of the minute steps. The date in messages is left alone, so a page ordered by that date
    // instead of the placement's would now differ. SQLite runs delete triggers for a REPLACE only
    // if recursive triggers are on, so upkeep by trigger cannot simply count on them.
    for (size_t i = 5; i < ids.size(); i += 13)
      exec(
          "INSERT OR REPLACE INTO message_folders (message_id, folder_id, uid, date) SELECT message_id, folder_id, 1, "
          "date - 30 FROM message_folders WHERE message_id = ?1",
          ids[i]);
    for (size_t i = 2; i < ids.size(); i += 19) exec("DELETE FROM messages WHERE id = ?1", ids[i]);
    // Takes a message out of its folders while its own row remains, unlike the deletes just
    // before, which remove the message itself.
    for (size_t i = 9; i < ids.size(); i += 23) exec("DELETE FROM message_folders WHERE message_id = ?1", ids[i]);
    exec("COMMIT");
  }

  // Reads one page in one of two ways: plain runs the reference statement written out here,
  // otherwise the store's own page function answers. Both get the same kNow and filters. Folder
  // ids are returned with the message ids so that a right message with a wrong placement still
  // counts as a difference. A failed query is reported and gives an empty page.
  vector<pair<int64_t, int64_t>> page(bool plain, int64_t folder, std::optional<bool> focused,
                                      const std::optional<std::string>& only, uint32_t limit, uint32_t offset) {
    auto db = state_->db.lock();
    Result<vector<ipc::MessageSummary>> rows = vector<ipc::MessageSummary>{};
    if (plain) {
      // The numbers in the text are not in reading order; they follow bind_all: folder, focused,
      // limit, offset, now, only. A null ?2 or ?6 switches its filter off. For all inboxes the
      // folder is chosen by role, and ?1 appears only in a test that a negative folder id passes.
      auto stmt = db->prepare(
          std::string(store::kSummaryQuery) + " WHERE " +
          (folder == store::kAllInboxes ? "f.role = 'inbox' AND ?1 < 0" : "mf.folder_id = ?1") +
          " AND (?2 IS NULL OR m.focused = ?2) AND (m.snoozed_until IS NULL OR m.snoozed_until <= ?5)"
          " AND NOT EXISTS (SELECT 1 FROM drafts d WHERE d.account_id = m.account_id AND d.message_id = m.message_id)"
          " AND (?6 IS NULL OR (?6 = 'unread' AND m.unread = 1) OR (?6 = 'flagged' AND m.flagged = 1))"
          " ORDER BY mf.date DESC, mf.message_id DESC, mf.folder_id LIMIT ?3 OFFSET ?4");
      // The comma operator records the failure first and then returns an empty page, which keeps
      // both in the one statement.
      if (!stmt) return ADD_FAILURE() << stmt.error(), vector<pair<int64_t, int64_t>>{};
      stmt->bind_all(folder, focused, limit, offset, kNow, only);
      rows = store::collect_message_summaries(*stmt);
    } else {
      rows = store::query_message_page(*db, folder, focused, only, limit, offset, kNow);
    }
    vector<pair<int64_t, int64_t>> out;
    if (!rows) ADD_FAILURE() << rows.error();
    else
      for (const auto& r : *rows) out.emplace_back(r.id, r.folder_id);
    return out;
  }

  // Compares both ways of reading for four folder choices, three focused values, three "only"
  // values and five pages, 180 comparisons in all. No message has more than one inbox placement,
  // so offset 400 is past the end of all lists made from 300 messages and must give an empty page
  // from both.
  void expect_same_as_plain() {
    for (int64_t folder : {folders[0], folders[1], folders[2], store::kAllInboxes})
      for (std::optional<bool> focused : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)})
        for (const std::optional<std::string>& only :
             {std::optional<std::string>(), std::optional<std::string>("unread"),
              std::optional<std::string>("flagged")})
          for (auto [limit, offset] :
               vector<pair<uint32_t, uint32_t>>{{100, 0}, {7, 0}, {7, 40}, {50, 120}, {10, 400}}) {
            // page() takes the database lock for each call, so a caller must not be holding it
            // here.
            const auto paged = page(false, folder, focused, only, limit, offset);
            EXPECT_EQ(paged, page(true, folder, focused, only, limit, offset))
                << folder << " " << (focused ? std::to_string(*focused) : "null") << " " << only.value_or("null") << " "
                << limit << "@" << offset;
          }
    // The fixture reaches the cases it is for: both inboxes, and a deep page that is not empty.
    EXPECT_EQ(page(false, store::kAllInboxes, true, std::nullopt, 30, 100).size(), 30u);
  }

  // Equal to the earliest date a message can get, and fixed so that snoozes ending 60 seconds
  // later are still running in all queries of this fixture.
  static constexpr int64_t kNow = 1'700'000'000;
  vector<int64_t> folders;
};

TEST_F(PageOrders, EveryPageKindHoldsWhatThePlainStatementHolds) { expect_same_as_plain(); }

// A folder that hides nothing may be read by another statement than one that does, as the hiding
// flag of message_page_statement shows. The three rounds cover no hiding at all, hiding by snooze
// and hiding by draft, each in the second account's inbox only.
TEST_F(PageOrders, FoldersWithoutHiddenMailHoldWhatThePlainStatementHolds) {
  // Nothing hidden anywhere; then a snooze in one inbox only, so the other inbox alone hides
  // nothing and every inbox together does; then a draft's server copy there instead.
  exec("DELETE FROM drafts");
  exec("UPDATE messages SET snoozed_until = NULL");
  expect_same_as_plain();
  // Picks one message of the second inbox. The lambda ends the lock's scope before the statements
  // and comparisons that follow, which lock the database for themselves.
  const int64_t in_second = [&] {
    auto db = state_->db.lock();
    return *db->query_row(
        "SELECT min(message_id) FROM message_folders WHERE folder_id = ?1", [](const db::Row& r) { return r.int64(0); },
        folders[2]);
  }();
  exec("UPDATE messages SET snoozed_until = ?2 WHERE id = ?1", in_second, kNow + 60);
  expect_same_as_plain();
  // The snooze is cleared again so that in the last round the draft is the only reason for hiding
  // anything.
  exec("UPDATE messages SET snoozed_until = NULL");
  // Account and Message-ID are copied from the message itself, since a draft hides a server copy
  // only when both agree.
  exec(
      "INSERT INTO drafts (account_id, content, updated_at, message_id) SELECT account_id, '{}', 0, message_id FROM "
      "messages WHERE id = ?1",
      in_second);
  expect_same_as_plain();
}

// Imitates a database from before the page order existed. Nothing is written between the migration
// and the comparison, so a match shows that the migration itself filled the order from the
// placements already there.
TEST_F(PageOrders, AnOpenedDatabaseGetsThePageOrderOfItsPlacements) {
  exec("DROP TABLE folder_page_order");
  // SQLite drops a table's own triggers along with it. These four have to be dropped by name, and
  // left in place they would fail on the next write that tried to use the dropped table.
  for (const char* trigger :
       {"folder_page_order_insert", "folder_page_order_update", "folder_page_order_delete", "folder_page_order_marks"})
    exec("DROP TRIGGER " + std::string(trigger));
  {
    // The inner block gives the lock back before expect_same_as_plain takes it again.
    auto db = state_->db.lock();
    ASSERT_TRUE(db::migrate_schema(*db));
  }
  expect_same_as_plain();
}

// Pins ignore two rules of the ordinary pages. m3 is listed although its snooze is running, and
// the order is by rising id, so m1 with date 100 precedes m2 with date 200. Folder and focused
// filters still apply, and -1 still means all inboxes.
TEST_F(MessagePages, PinnedMessagesComeInIdOrderWhateverTheirDateOrSnooze) {
  exec("UPDATE messages SET pinned = 1 WHERE id IN (?1, ?2, ?3, ?4)", m3, m1, m2, m6);
  EXPECT_EQ(ids(call("list_pinned", R"({"folderId":)" + std::to_string(inbox_a) + "}")), (vector<int64_t>{m1, m2, m3}));
  EXPECT_EQ(ids(call("list_pinned", R"({"folderId":)" + std::to_string(inbox_a) + R"(,"focused":false})")),
            (vector<int64_t>{m2}));
  EXPECT_EQ(ids(call("list_pinned", R"({"folderId":-1,"focused":null})")), (vector<int64_t>{m1, m2, m3, m6}));
  EXPECT_EQ(ids(call("list_pinned", R"({"folderId":)" + std::to_string(label_a) + "}")), vector<int64_t>{});
}

// Compares the answer as exact text, so key names, key order, number and boolean forms and
// escaping are all pinned. The traits are set away from their neighbours' values to expose swapped
// columns. The snooze ended at second 7, so the message is listed and still reports it.
TEST_F(MessagePages, ASummaryCarriesEveryFieldInThePagesShape) {
  const int64_t box = folder(a, "Box");
  const int64_t id = mail(a, {box},
                          {.from_name = "Ann \"A\"",
                           .from_address = "ann@example.org",
                           .to = "Me <me@example.org>",
                           .subject = "Plans",
                           .date = 42,
                           .unread = true,
                           .pinned = true,
                           .focused = false,
                           .has_attachment = true,
                           .snoozed_until = 7,
                           .categories = R"(["Red","Blue"])",
                           .auth = "id=mx;dkim=pass"});
  // The preview is written by its own statement because it is not among the traits passed to
  // mail() here.
  exec("UPDATE messages SET preview = 'See you' WHERE id = ?1", id);
  const std::string ids_part = R"({"id":)" + std::to_string(id) + R"(,"accountId":)" + std::to_string(a) +
                               R"(,"folderId":)" + std::to_string(box);
  EXPECT_EQ(call("list_messages", page(box)),
            resolved("[" + ids_part +
                     R"(,"folderName":"Box","accountAddress":"a@example.org","fromName":"Ann \"A\"",)"
                     R"("fromAddress":"ann@example.org","to":"Me <me@example.org>","subject":"Plans",)"
                     R"("preview":"See you","date":42,"unread":true,"flagged":false,"pinned":true,)"
                     R"("focused":false,"hasAttachment":true,"categories":["Red","Blue"],"snoozedUntil":7,)"
                     R"("auth":"id=mx;dkim=pass"}])"));
}

// Stored categories are text that may hold anything. An empty list, broken JSON, an object and a
// list of numbers must each give an empty array, and the message itself must still be listed.
TEST_F(MessagePages, CategoriesThatAreNoListOfTextsReadAsNone) {
  const int64_t box = folder(a, "Box");
  for (const char* stored : {"[]", "not json", R"({"a":1})", "[1,2]"}) {
    // Empties the folder before each round so that element 0 of the answer is the message just
    // inserted.
    exec("DELETE FROM message_folders WHERE folder_id = ?1", box);
    mail(a, {box}, {.categories = stored});
    auto answer = call("list_messages", page(box));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(nlohmann::json::parse(answer.text)[0]["categories"], nlohmann::json::array()) << stored;
  }
}

// SQLite keeps a word as text even in a column meant for numbers. One such row rejects the whole
// call, although the other messages of the inbox could be read. The message names the column by
// its zero-based index, so moving columns in the summary query changes this text.
TEST_F(MessagePages, ARowThatCannotBeReadFailsTheWholeList) {
  exec("UPDATE messages SET date = 'soon' WHERE id = ?1", m1);
  EXPECT_EQ(call("list_messages", page(inbox_a)), rejected("Invalid column type Text at index: 10, name: date"));
}

// Folders are created in an order unlike the expected one, so creation order cannot pass by
// chance. Both accounts at position 0 come before the one at position 1, which was made first.
// Roles then run inbox, drafts, sent, trash, junk, archive, and folders without a role follow by
// name.
TEST_F(MailStore, FoldersComeByAccountPositionThenRoleThenName) {
  const int64_t second = account("second@example.org", 1);
  const int64_t first = account("first@example.org", 0);
  const int64_t tied = account("tied@example.org", 0);
  const int64_t banana = folder(first, "Banana");
  // Lower case on purpose: a plain byte comparison would put Banana before apple, while the
  // expected order ignores case.
  const int64_t apple = folder(first, "apple");
  const int64_t archive = folder(first, "Archive", "archive");
  const int64_t junk = folder(first, "Junk", "junk");
  const int64_t trash = folder(first, "Trash", "trash");
  const int64_t sent = folder(first, "Sent", "sent");
  const int64_t drafts = folder(first, "Drafts", "drafts");
  const int64_t inbox = folder(first, "Inbox", "inbox");
  const int64_t other = folder(second, "Inbox", "inbox");
  const int64_t tied_inbox = folder(tied, "Inbox", "inbox");
  // Unread mail counts once per folder it lies in, snoozed or not; read mail does not count.
  mail(first, {inbox, apple}, {.unread = true});
  // Hidden from the inbox page by its snooze but still counted, which brings the inbox to 2 while
  // apple stays at 1.
  mail(first, {inbox}, {.unread = true, .snoozed_until = now_seconds() + 3600});
  mail(first, {inbox}, {.unread = false});
  auto answer = call("list_folders");
  ASSERT_TRUE(answer.ok) << answer.text;
  vector<pair<int64_t, int64_t>> listed;
  for (const auto& f : nlohmann::json::parse(answer.text))
    listed.emplace_back(f["id"].get<int64_t>(), f["unread"].get<int64_t>());
  EXPECT_EQ(listed, (vector<pair<int64_t, int64_t>>{{inbox, 2},
                                                    {drafts, 0},
                                                    {sent, 0},
                                                    {trash, 0},
                                                    {junk, 0},
                                                    {archive, 0},
                                                    {apple, 1},
                                                    {banana, 0},
                                                    {tied_inbox, 0},
                                                    {other, 0}}));
  // Pins the exact text of the first folder, key order included. Only the start is compared, since
  // the list goes on after it.
  EXPECT_TRUE(answer.text.starts_with(R"([{"id":)" + std::to_string(inbox) + R"(,"accountId":)" +
                                      std::to_string(first) +
                                      R"(,"name":"Inbox","role":"inbox","favorite":false,"unread":2},)"))
      << answer.text;
}

// Checks list_folders, which answers for all folders at once, against a separate count for each
// folder on a mailbox with random marks.
TEST_F(MailStore, FolderUnreadCountsAreEachFoldersOwnCount) {
  // Mail spread over two accounts' folders, some in two folders, some snoozed, unfocused or read,
  // and then some marks changed and messages deleted, counted as one folder at a time counts.
  std::mt19937 rng(11);
  vector<int64_t> accounts, folders;
  for (const char* address : {"a@example.org", "b@example.org"}) {
    accounts.push_back(account(address));
    for (const char* name : {"INBOX", "Sent", "Work", "Travel"}) folders.push_back(folder(accounts.back(), name));
  }
  // Left out of the folders vector, so no mail ever lands in it. It must still be listed, with a
  // count of 0.
  folder(accounts[0], "Empty");
  vector<int64_t> ids;
  exec("BEGIN");
  for (int i = 0; i < 300; ++i) {
    const size_t which = rng() % 2;
    // Each account owns four consecutive entries, so which * 4 is its first. The home is any of
    // the four and the label is Work or Travel; when the two coincide, the message gets a single
    // placement.
    const int64_t home = folders[which * 4 + rng() % 4], label = folders[which * 4 + 2 + rng() % 2];
    const Mail m = {.unread = rng() % 3 != 0,
                    .focused = rng() % 4 != 0,
                    .snoozed_until = rng() % 6 == 0 ? std::optional<int64_t>(now_seconds() + 3600) : std::nullopt};
    ids.push_back(rng() % 3 == 0 && home != label ? mail(accounts[which], {home, label}, m)
                                                  : mail(accounts[which], {home}, m));
  }
  // Flips the mark on every seventh message after the inserts, so the counts must follow changes
  // in both directions.
  for (size_t i = 0; i < ids.size(); i += 7) exec("UPDATE messages SET unread = 1 - unread WHERE id = ?1", ids[i]);
  for (size_t i = 3; i < ids.size(); i += 11) exec("DELETE FROM messages WHERE id = ?1", ids[i]);
  exec("COMMIT");

  auto answer = call("list_folders");
  ASSERT_TRUE(answer.ok) << answer.text;
  vector<pair<int64_t, int64_t>> listed;
  for (const auto& f : nlohmann::json::parse(answer.text))
    listed.emplace_back(f["id"].get<int64_t>(), f["unread"].get<int64_t>());
  vector<pair<int64_t, int64_t>> counted;
  {
    auto db = state_->db.lock();
    // Takes the folder ids from the answer itself, so the comparison checks the counts but could
    // not notice a folder that was left out.
    for (const auto& [id, unread] : listed) {
      auto count = db->query_row(
          "SELECT count(*) FROM messages m WHERE m.unread = 1 AND EXISTS (SELECT 1 FROM message_folders mf WHERE "
          "mf.message_id = m.id AND mf.folder_id = ?1)",
          [](const db::Row& r) { return r.int64(0); }, id);
      ASSERT_TRUE(count) << count.error();
      counted.emplace_back(id, *count);
    }
  }
  EXPECT_EQ(listed, counted);
  // Catches an omitted folder: the eight that receive mail and the empty one make nine.
  EXPECT_EQ(listed.size(), folders.size() + 1);
  // Requires at least five folders with more than 20 unread messages, so the comparison cannot
  // pass on counts that are nearly all zero.
  EXPECT_GT(std::count_if(listed.begin(), listed.end(), [](const auto& f) { return f.second > 20; }), 4);
}

// One conversation spread over folders and accounts, with messages that share a thread key but
// should not all be shown. Dates rise with the order of insertion except for the copy, the loose
// message and the other account's mail.
class Threads : public MailStore {
 protected:
  void SetUp() override {
    MailStore::SetUp();
    a = account("a@example.org");
    const int64_t b = account("b@example.org");
    inbox = folder(a, "Inbox", "inbox");
    archive = folder(a, "Archive", "archive");
    trash = folder(a, "Trash", "trash");
    const int64_t junk = folder(a, "Junk", "junk");
    const int64_t drafts = folder(a, "Drafts", "drafts");
    const Mail in_thread{.from_address = "x@example.org", .subject = "Re: plan", .thread_key = "<root@x>"};
    // Takes the message by value and changes that copy, so in_thread remains a clean template with
    // the same subject and thread key for each use.
    auto with = [](Mail m, int64_t date, std::string from = "x@example.org") {
      m.date = date;
      m.from_address = std::move(from);
      return m;
    };
    t1 = mail(a, {inbox}, with(in_thread, 100));
    t2 = mail(a, {inbox, archive}, with(in_thread, 200, "y@example.org"));
    t3 = mail(a, {trash}, with(in_thread, 300));
    mail(a, {junk}, with(in_thread, 400));
    mail(a, {drafts}, with(in_thread, 500));
    mail(b, {folder(b, "Inbox", "inbox")}, with(in_thread, 150));
    // Has the date of t1 but no thread key, so it belongs to no conversation.
    loose = mail(a, {inbox}, {.date = 100});
    // Same date, sender, subject and thread key as t1 but a message of its own in another folder,
    // as when a server stores a second copy.
    copy = mail(a, {archive}, with(in_thread, 100));
  }

  std::string of(int64_t id) { return R"({"id":)" + std::to_string(id) + "}"; }

  int64_t a = 0, inbox = 0, archive = 0, trash = 0, t1 = 0, t2 = 0, t3 = 0, loose = 0, copy = 0;
};

// The answer depends on which member is asked for, because the asked message wins over its
// duplicate and over the rule that leaves Trash out. A message without a thread key gives an empty
// list, not itself, and so does an unknown id.
TEST_F(Threads, HoldTheConversationOnceOldestFirst) {
  struct Case {
    int64_t asked;
    vector<int64_t> expected;
  };
  const vector<Case> cases = {
      // Trash, Junk and Drafts stay out, another account's mail too; t2 lies in two folders and
      // the stored copy of t1 has its date, sender and subject: each is shown once.
      {t1, {t1, t2}},
      // Asked for the copy, the copy is shown in t1's place.
      {copy, {copy, t2}},
      // The asked message itself is shown even from Trash.
      {t3, {t1, t2, t3}},
      {loose, {}},
      {99999, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(call("thread_messages", of(c.asked))), c.expected) << c.asked;
  // t3 is the newest, so it comes last, and its placement must be the Trash folder it was opened
  // from.
  EXPECT_EQ(placements(call("thread_messages", of(t3))).back(), (pair<int64_t, int64_t>{t3, trash}));
  EXPECT_EQ(placements(call("thread_messages", of(copy))).front(), (pair<int64_t, int64_t>{copy, archive}));
}

}  // namespace
}  // namespace larkpost::testing
