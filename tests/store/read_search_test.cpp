// The search box's grammar, its full-text expression and filters, and the search command over a
// real full-text index.
#include "read_fixture.h"

#include "store/search.h"

namespace larkpost::testing {
namespace {

using store::ParsedSearchQuery;
using store::parse_search_query;
using std::vector;

constexpr int64_t kJan1st2024 = 1'704'067'200;
constexpr int64_t kJan1st2023 = 1'672'531'200;
constexpr int64_t kMar1st2024 = 1'709'251'200;

TEST(SearchGrammar, ReadsWordsPhrasesAndOperators) {
  struct Case {
    std::string text;
    ParsedSearchQuery expected;
  };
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
  };
  for (const auto& c : cases) {
    const auto parsed = parse_search_query(c.text);
    EXPECT_EQ(parsed.terms, c.expected.terms) << c.text;
    EXPECT_EQ(parsed.fts_query, c.expected.fts_query) << c.text;
    EXPECT_EQ(parsed, c.expected) << c.text;
  }
}

TEST(SearchGrammar, QuotesTermsForTheFullTextIndex) {
  EXPECT_EQ(store::quote_fts_term(R"(say"hi)"), R"("say""hi"*)");
  EXPECT_EQ(store::quote_fts_term(""), R"(""*)");
  EXPECT_EQ(store::quote_fts_term("two words"), R"("two words")");
  EXPECT_EQ(store::quote_fts_term("wide\u3000space"), "\"wide\u3000space\"");
}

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

TEST(SearchGrammar, SubtractsCalendarMonthsKeepingTheTimeOfDay) {
  constexpr int64_t kLeapDayNoon = 1'709'164'800 + 12 * 3600 + 34 * 60;  // 2024-02-29 12:34
  EXPECT_EQ(store::months_before(kLeapDayNoon, 12), 1'677'542'400 + 12 * 3600 + 34 * 60);  // 2023-02-28 12:34
  EXPECT_EQ(store::months_before(kMar1st2024, 24), 1'646'092'800);                          // 2022-03-01
  EXPECT_EQ(store::months_before(kJan1st2024, 12), kJan1st2023);
}

class Search : public MailStore {
 protected:
  void SetUp() override {
    MailStore::SetUp();
    a = account("a@example.org");
    b = account("b@example.org");
    inbox = folder(a, "Posteingang", "inbox");
    work = folder(a, "Work");
    other_inbox = folder(b, "INBOX");
    s1 = mail(a, {inbox},
              {.from_name = "Ann Lee", .from_address = "ann@example.org", .to = "bob@example.net",
               .subject = "Quarterly report", .body = "numbers attached", .date = kJan1st2024, .unread = true,
               .has_attachment = true});
    s2 = mail(a, {work},
              {.from_address = "carl@example.org", .to = "ann@example.org", .subject = "Lunch",
               .body = "the report comes later", .date = kJan1st2024 - 1, .flagged = true});
    s3 = mail(b, {other_inbox}, {.from_address = "dora@example.com", .subject = "Report draft",
                                 .date = kJan1st2024 + 86400, .unread = true});
    s4 = mail(a, {inbox, work}, {.subject = "Plans", .body = "big plans ahead", .date = kJan1st2024 + int64_t{2} * 86400});
  }

  Answer search(const std::string& query, const std::string& filters = "{}") {
    return call("search_messages", R"({"query":)" + nlohmann::json(query).dump() + R"(,"filters":)" + filters + "}");
  }

  int64_t a = 0, b = 0, inbox = 0, work = 0, other_inbox = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
};

TEST_F(Search, FindsPlacementsNewestFirstByTheQueryAndItsFilters) {
  struct Case {
    std::string query, filters;
    vector<int64_t> expected;
  };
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
  };
  for (const auto& c : cases) EXPECT_EQ(ids(search(c.query, c.filters)), c.expected) << c.query << " " << c.filters;
}

TEST_F(Search, DateRangeFiltersCountBackFromNow) {
  auto run = [&](const std::string& date, const std::string& query) {
    ipc::SearchFilters filters;
    filters.date = date;
    auto db = state_->db.lock();
    auto rows = store::search_local_messages(*db, query, filters, kJan1st2024 + int64_t{365} * 86400 + 86400 / 2, 300);
    vector<int64_t> out;
    if (!rows) ADD_FAILURE() << rows.error();
    else
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  };
  // Now is 2024-12-31 12:00: the past year starts 2023-12-31 12:00.
  EXPECT_EQ(run("past-year", "is:unread after:2014-01-01"), (vector<int64_t>{s3, s1}));
  EXPECT_EQ(run("older-1y", "report"), vector<int64_t>{});
  const int64_t old = mail(a, {work}, {.subject = "old report", .date = kJan1st2023});
  EXPECT_EQ(run("older-1y", "report"), (vector<int64_t>{old}));
  EXPECT_EQ(run("older-2y", "report"), vector<int64_t>{});
}

TEST_F(Search, AnswersAtMost300) {
  exec("BEGIN");
  for (int i = 0; i < 301; ++i) mail(a, {work}, {.subject = "bulk", .date = i});
  exec("COMMIT");
  EXPECT_EQ(ids(search("bulk")).size(), 300u);
}

}  // namespace
}  // namespace larkpost::testing
