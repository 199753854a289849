// The search box's grammar, its full-text expression and filters, and the search command over a
// real full-text index.
#include "read_fixture.h"

#include "db/schema.h"
#include "store/search.h"

#include <random>

namespace larkpost::testing {
namespace {

using std::vector;
using store::parse_search_query;
using store::ParsedSearchQuery;

// Midnight UTC at the start of each day. The grammar tests expect a typed date to become exactly
// this second.
constexpr int64_t kJan1st2024 = 1'704'067'200;
constexpr int64_t kJan1st2023 = 1'672'531'200;
constexpr int64_t kMar1st2024 = 1'709'251'200;

// Two results are built side by side: the plain words, and the expression for the full-text index.
// A bare word becomes a quoted prefix search with a star, while a text holding white space becomes
// an exact phrase without one. Filters such as is:unread add no words, so a query made only of
// them leaves the expression empty.
TEST(SearchGrammar, ReadsWordsPhrasesAndOperators) {
  struct Case {
    std::string text;
    ParsedSearchQuery expected;
  };
  // Only the first colon splits an operator from its value, so subject:re:plan searches for
  // re:plan. Texts with a NUL are built with an explicit length, since the constructor from a
  // literal alone would stop at the NUL and the case would test nothing.
  const vector<Case> cases = {
      {"", {}},
      {" \t\n ", {}},
      {R"("")", {}},
      {"hello World", {.terms = {"hello", "World"}, .fts_query = R"("hello"* "World"*)"}},
      {R"("big plans")", {.terms = {"big plans"}, .fts_query = R"("big plans")"}},
      // Quotes only keep white space together, wherever they stand; one never closed runs to the end.
      {R"(a"b c"d)", {.terms = {"ab cd"}, .fts_query = R"("ab cd")"}},
      {R"(say "open ended)", {.terms = {"say", "open ended"}, .fts_query = R"("say"* "open ended")"}},
      // Non-ASCII white space separates words too.
      {"a\u00A0b\u3000c", {.terms = {"a", "b", "c"}, .fts_query = R"("a"* "b"* "c"*)"}},
      {"from:ann", {.terms = {"ann"}, .fts_query = R"(sender:"ann"*)"}},
      {R"(FROM:"Ann Lee")", {.terms = {"Ann Lee"}, .fts_query = R"(sender:"Ann Lee")"}},
      {"to:ann is:flagged", {.terms = {"ann"}, .fts_query = R"(recipients:"ann"*)", .flagged = true}},
      {"subject:re:plan", {.terms = {"re:plan"}, .fts_query = R"(subject:"re:plan"*)"}},
      // An operator with nothing after the colon, an unknown key or an unknown value is a word.
      {"from:", {.terms = {"from:"}, .fts_query = R"("from:"*)"}},
      {"Label:x", {.terms = {"Label:x"}, .fts_query = R"("Label:x"*)"}},
      {"is:read has:pdf", {.terms = {"is:read", "has:pdf"}, .fts_query = R"("is:read"* "has:pdf"*)"}},
      {"IS:UNREAD Has:Attachment", {.has_attachment = true, .unread = true}},
      {"in:Inbox in:Work", {.folder = "Work"}},
      {"after:2024-01-01", {.after = kJan1st2024}},
      {"before:2024-1-1", {.before = kJan1st2024}},
      // The later valid date counts; a date that does not exist is a word and leaves the bound.
      {"after:2024-03-01 after:2023-01-01", {.after = kJan1st2023}},
      {"after:2024-01-01 after:2024-02-30",
       {.after = kJan1st2024, .terms = {"after:2024-02-30"}, .fts_query = R"("after:2024-02-30"*)"}},
      {"before:yesterday", {.terms = {"before:yesterday"}, .fts_query = R"("before:yesterday"*)"}},
      // A NUL would end the engine's reading of the query: it separates words, inside quotes too.
      {std::string("a\0b", 3), {.terms = {"a", "b"}, .fts_query = R"("a"* "b"*)"}},
      {std::string("\"a\0b\"\0", 6), {.terms = {"a b"}, .fts_query = R"("a b")"}},
      {std::string("from:\0x", 7), {.terms = {"from:", "x"}, .fts_query = R"("from:"* "x"*)"}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_search_query(c.text);
    // Words and expression are compared on their own first to give a short, readable failure; the
    // comparison of the whole result then covers the filters and dates.
    EXPECT_EQ(parsed.terms, c.expected.terms) << c.text;
    EXPECT_EQ(parsed.fts_query, c.expected.fts_query) << c.text;
    EXPECT_EQ(parsed, c.expected) << c.text;
  }
}

// A double quote inside a term is doubled, the only escape a quoted string in the full-text syntax
// has. The star is left off as soon as the term holds white space, and the wide space U+3000
// counts as such.
TEST(SearchGrammar, QuotesTermsForTheFullTextIndex) {
  EXPECT_EQ(store::quote_fts_term(R"(say"hi)"), R"("say""hi"*)");
  EXPECT_EQ(store::quote_fts_term(""), R"(""*)");
  EXPECT_EQ(store::quote_fts_term("two words"), R"("two words")");
  EXPECT_EQ(store::quote_fts_term("wide\u3000space"), "\"wide\u3000space\"");
}

// Each call stores one value and rewrites the question marks of its condition to that value's
// number. The third condition uses its value twice, so both marks become ?3 and the list holds
// three values, not four. Conditions must therefore be bound in the order they were pushed.
TEST(SearchGrammar, NumbersEachValueWhereverItsConditionUsesIt) {
  vector<store::SearchValue> values;
  vector<std::string> conditions;
  store::push_search_condition(values, "search_index MATCH ?", std::string("x"), conditions);
  store::push_search_condition(values, "m.account_id = ?", int64_t{4}, conditions);
  store::push_search_condition(values, "(f.name LIKE ? OR f.role = lower(?))", std::string("In"), conditions);
  EXPECT_EQ(conditions, (vector<std::string>{"search_index MATCH ?1", "m.account_id = ?2",
                                             "(f.name LIKE ?3 OR f.role = lower(?3))"}));
  EXPECT_EQ(values.size(), 3u);
}

// Works on the calendar and not on a fixed number of seconds. The 24 months before 2024-03-01 span
// a leap day and are 731 days, so subtracting twice 365 days would land on the wrong date.
TEST(SearchGrammar, SubtractsCalendarMonthsKeepingTheTimeOfDay) {
  // A day that the target month lacks: February 2023 has no 29th, so the result falls back to the
  // 28th and keeps 12:34.
  constexpr int64_t kLeapDayNoon = 1'709'164'800 + 12 * 3600 + 34 * 60;                    // 2024-02-29 12:34
  EXPECT_EQ(store::months_before(kLeapDayNoon, 12), 1'677'542'400 + 12 * 3600 + 34 * 60);  // 2023-02-28 12:34
  EXPECT_EQ(store::months_before(kMar1st2024, 24), 1'646'092'800);                         // 2022-03-01
  EXPECT_EQ(store::months_before(kJan1st2024, 12), kJan1st2023);
}

// Four messages placed around the start of 2024, with the word report in a subject or a body and
// ann as a sender or a recipient, so that each operator picks out a different set.
class Search : public MailStore {
 protected:
  void SetUp() override {
    MailStore::SetUp();
    a = account("a@example.org");
    b = account("b@example.org");
    // The name differs from the role on purpose. This folder can be found as inbox only by role,
    // while the second account's INBOX is given no such role and can be found only by name.
    inbox = folder(a, "Posteingang", "inbox");
    work = folder(a, "Work");
    other_inbox = folder(b, "INBOX");
    s1 = mail(a, {inbox},
              {.from_name = "Ann Lee",
               .from_address = "ann@example.org",
               .to = "bob@example.net",
               .subject = "Quarterly report",
               .body = "numbers attached",
               .date = kJan1st2024,
               .unread = true,
               .has_attachment = true});
    // One second before midnight, so it falls on the other side of the 2024-01-01 bound from s1,
    // which lies exactly on it.
    s2 = mail(a, {work},
              {.from_address = "carl@example.org",
               .to = "ann@example.org",
               .subject = "Lunch",
               .body = "the report comes later",
               .date = kJan1st2024 - 1,
               .flagged = true});
    s3 = mail(
        b, {other_inbox},
        {.from_address = "dora@example.com", .subject = "Report draft", .date = kJan1st2024 + 86400, .unread = true});
    // Lies in two folders and so shows up twice in a search that is not limited to one of them.
    s4 = mail(a, {inbox, work},
              {.subject = "Plans", .body = "big plans ahead", .date = kJan1st2024 + int64_t{2} * 86400});
  }

  // The query goes through the JSON library so that quotes, backslashes and NUL characters arrive
  // intact. The filters are pasted in as they are and must already be valid JSON.
  Answer search(const std::string& query, const std::string& filters = "{}") {
    return call("search_messages", R"({"query":)" + nlohmann::json(query).dump() + R"(,"filters":)" + filters + "}");
  }

  int64_t a = 0, b = 0, inbox = 0, work = 0, other_inbox = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
};

// Results are placements, not messages, and an empty query finds nothing even when filters are
// set. A lower bound includes its own second and an upper bound does not: after:2024-01-01 keeps
// s1, before:2024-01-01 leaves only s2. The role name custom reaches the folders created without a
// role.
TEST_F(Search, FindsPlacementsNewestFirstByTheQueryAndItsFilters) {
  struct Case {
    std::string query, filters;
    vector<int64_t> expected;
  };
  // Built from the real id, since account ids are known only once the fixture has run.
  const std::string a_only = R"({"accountId":)" + std::to_string(a) + "}";
  const vector<Case> cases = {
      {"", R"({"accountId":1,"hasAttachment":true})", {}},
      {"   ", "{}", {}},
      {R"("")", "{}", {}},
      {"report", "{}", {s3, s1, s2}},
      {"REP", "{}", {s3, s1, s2}},
      {"report", a_only, {s1, s2}},
      {"report", R"({"hasAttachment":true})", {s1}},
      {"from:ann", "{}", {s1}},
      {R"(from:"Ann Lee")", "{}", {s1}},
      {R"(from:"Lee Example")", "{}", {}},
      {"to:ann", "{}", {s2}},
      {"subject:report", "{}", {s3, s1}},
      {R"("big plans")", "{}", {s4, s4}},
      {"is:unread", "{}", {s3, s1}},
      {"is:flagged", "{}", {s2}},
      {"has:attachment", "{}", {s1}},
      {"after:2024-01-01", "{}", {s4, s4, s3, s1}},
      {"before:2024-01-01", "{}", {s2}},
      // A folder by its role or by its name, ASCII case ignored.
      {"in:inbox", "{}", {s4, s3, s1}},
      {"in:posteingang", "{}", {s4, s1}},
      {"in:custom", "{}", {s4, s3, s2}},
      {"in:work report", "{}", {s2}},
      // Dates from the filters count only for "custom"; the later lower and earlier upper bound win.
      {"is:unread", R"({"date":"custom","after":1704067200,"before":1704153600})", {s1}},
      {"is:unread", R"({"date":"any","after":1704153601})", {s3, s1}},
      {"is:unread before:2024-01-02", R"({"date":"custom","before":1704240000})", {s1}},
      // Typed text reaches the engine only as a bound value.
      {"from:x' OR 1=1 --", "{}", {}},
      {"-- ... report", "{}", {s3, s1, s2}},
      {"in:%", "{}", {s4, s4, s3, s1, s2}},
      // The engine's own syntax and a NUL are plain text to it.
      {std::string("quarterly\0report", 16), "{}", {s1}},
      {"NEAR(report lunch) OR ^plans AND NOT ( * : \"", "{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(search(c.query, c.filters)), c.expected) << c.query << " " << c.filters;
}

// Calls the store function directly to fix now, which the search command does not let a caller
// choose. The ranges count calendar months back from that moment, including its time of day.
TEST_F(Search, DateRangeFiltersCountBackFromNow) {
  auto run = [&](const std::string& date, const std::string& query) {
    ipc::SearchFilters filters;
    filters.date = date;
    auto db = state_->db.lock();
    // 365 days and 12 hours after 2024-01-01. The year 2024 has 366 days, so this is still its
    // last day, at noon.
    auto rows = store::search_local_messages(*db, query, filters, kJan1st2024 + int64_t{365} * 86400 + 86400 / 2, 300);
    vector<int64_t> out;
    if (!rows) ADD_FAILURE() << rows.error();
    else
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  };
  // Now is 2024-12-31 12:00: the past year starts 2023-12-31 12:00.
  EXPECT_EQ(run("past-year", "is:unread after:2014-01-01"), (vector<int64_t>{s3, s1}));
  // s2 also contains report but is dated 2023-12-31 23:59:59, about twelve hours after the limit,
  // so it is not yet older than a year.
  EXPECT_EQ(run("older-1y", "report"), vector<int64_t>{});
  // Dated 2023-01-01: before the one-year limit of 2023-12-31 12:00, yet after the two-year limit
  // of 2022-12-31 12:00, so only the first range finds it.
  const int64_t old = mail(a, {work}, {.subject = "old report", .date = kJan1st2023});
  EXPECT_EQ(run("older-1y", "report"), (vector<int64_t>{old}));
  EXPECT_EQ(run("older-2y", "report"), vector<int64_t>{});
}

// One match more than the cap, so a result of 300 can only come from the cap.
TEST_F(Search, AnswersAtMost300) {
  exec("BEGIN");
  for (int i = 0; i < 301; ++i) mail(a, {work}, {.subject = "bulk", .date = i});
  exec("COMMIT");
  EXPECT_EQ(ids(search("bulk")).size(), 300u);
}

// A mailbox of a few hundred messages with many equal dates, messages in several folders, prefixes
// that reach several words, changed and deleted words, over which the walk through the search
// order must answer exactly what joining every match and sorting answers.
class SearchWalk : public MailStore {
 protected:
  // Builds the mailbox in one transaction, then rewrites the words of some messages and deletes
  // others, so that the search order has to keep up with both.
  void SetUp() override {
    MailStore::SetUp();
    // The seed keeps runs on one build repeatable. The two searches are compared over the same
    // database, so no expected list has to be changed when the draws change.
    std::mt19937 rng(7);
    const auto pick = [&](const auto& list) { return list[rng() % list.size()]; };
    // Words with shared beginnings make a prefix such as rep reach report, reports and repair, so
    // one message may match it through several words. Über is there for the query typed as Uber.
    const vector<std::string> words = {"report", "reports", "repair", "plan", "plans", "lunch", "budget", "Über"};
    const vector<std::string> people = {"ann", "bob", "carl", "dora"};
    vector<int64_t> folders;
    for (const char* address : {"a@example.org", "b@example.org"}) {
      const int64_t id = account(address);
      accounts.push_back(id);
      folders.push_back(folder(id, "INBOX", "inbox"));
      folders.push_back(folder(id, "Work"));
      folders.push_back(folder(id, "Travel"));
    }
    exec("BEGIN");
    vector<int64_t> ids;
    for (int i = 0; i < 400; ++i) {
      const size_t account_index = rng() % 2;
      // Each account owns three consecutive folders, inbox first. The home may be any of them, the
      // label only Work or Travel, and a label equal to the home is dropped.
      const int64_t home = folders[account_index * 3 + rng() % 3];
      const int64_t label = folders[account_index * 3 + 1 + rng() % 2];
      const std::string who = pick(people);
      const Mail m = {.from_name = who,
                      .from_address = who + "@example.org",
                      .to = pick(people) + "@example.net",
                      .subject = pick(words) + " " + pick(words),
                      .body = pick(words) + " and " + pick(words),
                      // Few distinct dates, so most messages share theirs with others.
                      .date = kJan1st2024 + static_cast<int64_t>(rng() % 40) * 43'200,
                      .unread = rng() % 3 == 0,
                      .flagged = rng() % 5 == 0,
                      .has_attachment = rng() % 4 == 0};
      ids.push_back(rng() % 4 == 0 && home != label ? mail(accounts[account_index], {home, label}, m)
                                                    : mail(accounts[account_index], {home}, m));
    }
    // Words written again replace the old ones; a deleted message leaves the order with its words.
    for (size_t i = 0; i < ids.size(); i += 9) {
      // The lock lives for one round of the loop only, so it is free again when the deletes below
      // run.
      auto db = state_->db.lock();
      // Replaces the searchable words but not the columns of the message. The sender eve appears
      // nowhere else, so the query budget eve can match only these rewritten messages.
      ASSERT_TRUE(store::write_search_text(*db, ids[i], {"budget lunch", "eve eve@example.org", "x@example.net", ""}));
    }
    // Some of these were rewritten just before, for example i = 108, so a delete is also tried on
    // words that had already been replaced.
    for (size_t i = 4; i < ids.size(); i += 13) exec("DELETE FROM messages WHERE id = ?1", ids[i]);
    exec("COMMIT");
  }

  // Runs the same search by the walk or by sorting all matches, with the same kNow and limit. The
  // folder id is part of the result so that the order among placements of one message is compared
  // too.
  vector<std::pair<int64_t, int64_t>> run(bool walking, const std::string& query, const ipc::SearchFilters& filters,
                                          uint32_t limit) {
    auto db = state_->db.lock();
    auto rows = walking ? store::search_local_messages(*db, query, filters, kNow, limit)
                        : store::search_local_messages_by_sorting(*db, query, filters, kNow, limit);
    vector<std::pair<int64_t, int64_t>> out;
    if (!rows) ADD_FAILURE() << rows.error();
    else
      for (const auto& r : *rows) out.emplace_back(r.id, r.folder_id);
    return out;
  }

  // Covers 21 queries, four filter sets and three limits, 252 comparisons. The small limits of 1
  // and 7 often cut a group of equal dates in two, where a different tie-break would give
  // different rows and not just another order.
  void expect_same_as_sorting() {
    ipc::SearchFilters any, first_account, with_attachment, custom;
    first_account.account_id = accounts[0];
    with_attachment.has_attachment = true;
    custom.date = "custom";
    // From noon on 3 January up to midnight on 16 January. The mail spans 1 to 20 January, so the
    // window can cut off messages at both ends.
    custom.after = kJan1st2024 + int64_t{5} * 43'200;
    custom.before = kJan1st2024 + int64_t{30} * 43'200;
    const vector<std::string> queries = {"report",
                                         "rep",
                                         "Uber",
                                         R"("plan lunch")",
                                         "from:ann",
                                         "to:bob",
                                         "subject:plans",
                                         "report plan",
                                         "in:inbox",
                                         "in:travel",
                                         "is:unread",
                                         "is:flagged",
                                         "has:attachment",
                                         "after:2024-01-05",
                                         "before:2024-01-10",
                                         "after:2024-01-03 before:2024-01-12",
                                         "report is:unread in:work",
                                         "from:carl is:flagged has:attachment",
                                         "in:work before:2024-01-08",
                                         "budget eve",
                                         "nothing-matches"};
    for (const auto& query : queries)
      for (const auto* filters : {&any, &first_account, &with_attachment, &custom})
        for (uint32_t limit : {1u, 7u, 300u}) {
          const auto walked = run(true, query, *filters, limit);
          EXPECT_EQ(walked, run(false, query, *filters, limit)) << query << " limit " << limit;
          EXPECT_LE(walked.size(), limit);
        }
  }

  // Well after the newest message the fixture creates, and fixed so that both searches count from
  // the same moment.
  static constexpr int64_t kNow = kJan1st2024 + int64_t{400} * 86400;
  vector<int64_t> accounts;
};

TEST_F(SearchWalk, AnswersWhatSortingEveryMatchAnswers) {
  expect_same_as_sorting();
  // A sanity check on the fixture itself: ties and several placements are there to be ordered.
  const auto all = run(true, "in:%", {}, 300);
  // The pattern % matches any folder name, and at least 369 messages remain after the deletes, so
  // the answer is cut at the limit.
  ASSERT_EQ(all.size(), 300u);
  // Two neighbours with the same message id prove that a message with two placements is present
  // and that its placements are listed together.
  EXPECT_NE(std::adjacent_find(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first == y.first; }),
            all.end());
}

// An id far above those the fixture hands out must still be found. The test checks the answer
// only, not which of the two methods produced it.
TEST_F(SearchWalk, AMessageOutsideTheKeysTurnsSearchToSorting) {
  const int64_t far = int64_t{1} << 29;
  // Written with plain SQL because the test has to choose the id itself.
  exec("INSERT INTO messages (id, account_id, subject, date) VALUES (?1, ?2, 'report far', ?3)", far, accounts[0],
       kJan1st2024);
  exec(
      "INSERT INTO message_folders (message_id, folder_id, date) SELECT ?1, id, ?2 FROM folders WHERE account_id = ?3 "
      "AND role = 'inbox'",
      far, kJan1st2024, accounts[0]);
  {
    // The words go in last, under a lock of their own that ends before run() takes it again.
    auto db = state_->db.lock();
    ASSERT_TRUE(store::write_search_text(*db, far, {"report far", "", "", ""}));
  }
  // Folder 1 is the first folder the fixture creates, the inbox of the first account.
  EXPECT_EQ(run(true, "far", {}, 300), (vector<std::pair<int64_t, int64_t>>{{far, 1}}));
}

TEST_F(SearchWalk, AnOpenedDatabaseFillsTheOrderFromTheFullTextIndex) {
  // As a database written before the order existed: the order is dropped and made again at start.
  exec("DROP TABLE search_index_by_date");
  exec("DROP TABLE search_index_by_date_keys");
  // This trigger acts on deletes from messages, so it is dropped by name; left behind, it would
  // still refer to the dropped order.
  exec("DROP TRIGGER messages_delete_search_by_date");
  vector<std::pair<int64_t, int64_t>> told;
  {
    auto db = state_->db.lock();
    // The callback is told how much is done and how much there is in total while the order is
    // being filled. The pairs are kept so that the last one can be checked afterwards.
    ASSERT_TRUE(db::migrate_schema(*db, [&](int64_t done, int64_t total) { told.emplace_back(done, total); }));
  }
  // Must come before the check below, since back() on an empty vector is undefined. It also shows
  // that filling the order reported progress at least once.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().first, told.back().second);
  // The walk now depends entirely on what the migration rebuilt, including the rewritten words and
  // the absence of deleted messages.
  expect_same_as_sorting();
}

}  // namespace
}  // namespace larkpost::testing
