#include "store/search.h"

#include "core/utf8.h"
#include "db/schema.h"
#include "db/search_words.h"
#include "ipc/json_write.h"
#include "parse/text.h"
#include "store/summaries.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace larkpost::store {

namespace {

// Walks the text by Unicode scalar values; bytes that are not UTF-8 count as one character per
// ill-formed subpart that is no white space, so they stay in their token unchanged.
template <class F>
void for_each_character(std::string_view text, F&& on_character) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t length = utf8_unit_length(text, i, &c);
    on_character(c, text.substr(i, length));
    i += length;
  }
}

bool has_white_space(std::string_view text) {
  bool found = false;
  for_each_character(text, [&](char32_t c, std::string_view) { found = found || parse::is_unicode_space(c); });
  return found;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for_each_character(text, [&](char32_t c, std::string_view bytes) {
    // The full-text engine reads its query as a C string: a NUL would end it inside a quoted term.
    // It separates words like a space does, and inside quotes it stands for one.
    if (c == 0 && quoted) {
      current += ' ';
    } else if (c == '"') {
      quoted = !quoted;
    } else if ((parse::is_unicode_space(c) || c == 0) && !quoted) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += bytes;
    }
  });
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool read_number(std::string_view text, size_t min_digits, size_t max_digits, unsigned& out) {
  if (text.size() < min_digits || text.size() > max_digits) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A date written year-month-day (a four-digit year; month and day of one or two digits) as the
// Unix time of 00:00 UTC that day, or none when it is no date of the calendar.
std::optional<int64_t> parse_day(std::string_view text) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  unsigned year = 0, month = 0, day = 0;
  if (!read_number(text.substr(0, first), 4, 4, year) ||
      !read_number(text.substr(first + 1, second - first - 1), 1, 2, month) ||
      !read_number(text.substr(second + 1), 1, 2, day))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                         std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date).time_since_epoch() / std::chrono::seconds(1);
}

std::optional<int64_t> later(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::optional<int64_t> earlier(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

struct Bounds {
  std::optional<int64_t> lower, upper;
};

Bounds filter_bounds(const ipc::SearchFilters& filters, int64_t now) {
  if (filters.date == "past-year") return {months_before(now, 12), std::nullopt};
  if (filters.date == "older-1y") return {std::nullopt, months_before(now, 12)};
  if (filters.date == "older-2y") return {std::nullopt, months_before(now, 24)};
  if (filters.date == "custom") return {filters.after, filters.before};
  return {};
}

}  // namespace

int64_t months_before(int64_t now, int months) {
  using namespace std::chrono;
  const sys_seconds instant{seconds(now)};
  const sys_days day = floor<days>(instant);
  const year_month_day date{day};
  year_month_day target = date - std::chrono::months(months);
  if (!target.year().ok()) return now;
  if (!target.ok()) target = target.year() / target.month() / last;
  return (sys_days(target) + (instant - day)).time_since_epoch().count();
}

namespace {

// The term with its double quotes doubled, in double quotes: an FTS5 string.
std::string fts_string(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// One full-text part of a query: the column it names ("" for any) and the term as typed.
struct TextPart {
  std::string_view column;
  std::string term;
};

std::string part_expression(const TextPart& part) {
  return (part.column.empty() ? "" : std::string(part.column) + ":") + quote_fts_term(part.term);
}

// The grammar: everything of the parsed query but its full-text expression, whose parts come
// back in `parts`, in query order.
ParsedSearchQuery read_query(std::string_view text, std::vector<TextPart>& parts) {
  ParsedSearchQuery parsed;
  const auto column_term = [&](std::string_view column, const std::string& value) {
    parts.push_back({column, value});
    parsed.terms.push_back(value);
  };
  for (const std::string& token : tokenize(text)) {
    const size_t colon = token.find(':');
    if (colon != std::string::npos && colon + 1 < token.size()) {
      const std::string key = ascii_lower(std::string_view(token).substr(0, colon));
      const std::string value = token.substr(colon + 1);
      const std::string lowered = ascii_lower(value);
      if (key == "from") {
        column_term("sender", value);
        continue;
      }
      if (key == "to") {
        column_term("recipients", value);
        continue;
      }
      if (key == "subject") {
        column_term("subject", value);
        continue;
      }
      if (key == "in") {
        parsed.folder = value;
        continue;
      }
      if (key == "is" && (lowered == "unread" || lowered == "flagged")) {
        (lowered == "unread" ? parsed.unread : parsed.flagged) = true;
        continue;
      }
      if (key == "has" && lowered == "attachment") {
        parsed.has_attachment = true;
        continue;
      }
      if (key == "after" || key == "before") {
        if (auto day = parse_day(value)) {
          (key == "after" ? parsed.after : parsed.before) = day;
          continue;
        }
      }
    }
    column_term("", token);
  }
  return parsed;
}

}  // namespace

std::string quote_fts_term(std::string_view term) {
  std::string out = fts_string(term);
  if (!has_white_space(term)) out += '*';
  return out;
}

namespace {

ParsedSearchQuery parse_into_parts(std::string_view text, std::vector<TextPart>& parts) {
  ParsedSearchQuery parsed = read_query(text, parts);
  if (!parts.empty()) {
    std::string joined;
    for (const auto& part : parts) {
      if (!joined.empty()) joined += ' ';
      joined += part_expression(part);
    }
    parsed.fts_query = std::move(joined);
  }
  return parsed;
}

}  // namespace

ParsedSearchQuery parse_search_query(std::string_view text) {
  std::vector<TextPart> parts;
  return parse_into_parts(text, parts);
}

void push_search_condition(std::vector<SearchValue>& values, std::string_view condition, SearchValue value,
                           std::vector<std::string>& conditions) {
  values.push_back(std::move(value));
  const std::string mark = '?' + std::to_string(values.size());
  std::string numbered;
  for (char c : condition) {
    if (c == '?') numbered += mark;
    else numbered += c;
  }
  conditions.push_back(std::move(numbered));
}

namespace {

// The conditions after the full-text one, in their fixed order, each numbered after the values
// already in `values`.
void push_message_conditions(const ParsedSearchQuery& parsed, const ipc::SearchFilters& filters,
                             std::optional<int64_t> lower, std::optional<int64_t> upper,
                             std::vector<SearchValue>& values, std::vector<std::string>& conditions) {
  if (filters.account_id) push_search_condition(values, "m.account_id = ?", *filters.account_id, conditions);
  if (lower) push_search_condition(values, "m.date >= ?", *lower, conditions);
  if (upper) push_search_condition(values, "m.date < ?", *upper, conditions);
  if (parsed.folder) push_search_condition(values, "(f.name LIKE ? OR f.role = lower(?))", *parsed.folder, conditions);
  if (filters.has_attachment || parsed.has_attachment) conditions.push_back("m.has_attachment = 1");
  if (parsed.unread) conditions.push_back("m.unread = 1");
  if (parsed.flagged) conditions.push_back("m.flagged = 1");
}

std::string joined_conditions(const std::vector<std::string>& conditions) {
  std::string out;
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) out += " AND ";
    out += conditions[i];
  }
  return out;
}

void bind_values(db::Statement& stmt, const std::vector<SearchValue>& values, size_t from = 0) {
  for (size_t i = from; i < values.size(); ++i)
    std::visit([&](const auto& v) { stmt.bind(static_cast<int>(i + 1), v); }, values[i]);
}

// The plain way: join every match and sort. Taken when some message has no key in the search
// order; its rows and order are the ones the walk below reproduces.
Result<std::vector<ipc::MessageSummary>> search_by_sorting(db::Connection& conn, const ParsedSearchQuery& parsed,
                                                           const ipc::SearchFilters& filters,
                                                           std::optional<int64_t> lower, std::optional<int64_t> upper,
                                                           uint32_t limit) {
  std::string sql(kSummaryQuery);
  if (parsed.fts_query) sql += " JOIN search_index s ON s.rowid = m.id";
  std::vector<SearchValue> values;
  std::vector<std::string> conditions;
  if (parsed.fts_query) push_search_condition(values, "search_index MATCH ?", *parsed.fts_query, conditions);
  push_message_conditions(parsed, filters, lower, upper, values, conditions);
  sql += " WHERE " + joined_conditions(conditions) + " ORDER BY m.date DESC, m.id DESC, mf.folder_id LIMIT " +
         std::to_string(limit);
  LP_ASSIGN(auto stmt, conn.prepare(sql));
  bind_values(stmt, values);
  return collect_message_summaries(stmt);
}

// How many whole words one typed prefix may stand for; past that, the index's own prefix search
// is left to gather them.
constexpr size_t kMaxPrefixWords = 1000;

// The walk's full-text expression: the query's, with each prefix turned into the whole words of
// the index it stands for, so the index can step through each word's hits newest first instead
// of gathering every hit of the prefix before the first answer. The same rows match: a part that
// the tokenizer finds no word in is left out, as the index leaves it out of the query's own AND.
struct WalkExpression {
  std::optional<std::string> text{};  // none when nothing can match
  bool has_prefix = false;            // some prefix was left to the index
};

Result<WalkExpression> walk_expression(db::Connection& conn, const std::vector<TextPart>& parts) {
  WalkExpression out;
  std::string joined;
  for (const auto& part : parts) {
    LP_ASSIGN(auto tokens, db::search_tokens(conn, part.term));
    if (tokens.empty()) continue;
    std::string expression = part_expression(part);
    if (!has_white_space(part.term)) {
      LP_ASSIGN(auto words, db::search_words_with_prefix(conn, tokens.back(), kMaxPrefixWords));
      if (words.empty()) return WalkExpression{};
      if (words.size() > kMaxPrefixWords) {
        out.has_prefix = true;
      } else {
        tokens.pop_back();
        std::string lead;
        for (const auto& token : tokens) lead += token + ' ';
        expression = part.column.empty() ? "(" : std::string(part.column) + ":(";
        for (size_t i = 0; i < words.size(); ++i) expression += (i ? " OR " : "") + fts_string(lead + words[i]);
        expression += ")";
      }
    }
    joined += (joined.empty() ? "" : " AND ") + expression;
  }
  if (!joined.empty()) out.text = std::move(joined);
  return out;
}

// Message keys of one source (the full-text hits, or an index of messages by date), newest first,
// between a floor fixed at the start and a ceiling that only comes down.
class KeyStream {
 public:
  // `stmt` answers, newest first, the keys at most ?1 and at least ?2: as one column when
  // `by_key`, else as (date, id) with ?1 and ?2 dates. Before it leaps (a new search from the
  // ceiling) the stream takes up to `steps` steps; one with no limit is only ever stepped.
  KeyStream(db::Statement stmt, bool by_key, std::optional<int> steps, int64_t floor)
      : stmt_(std::move(stmt)), by_key_(by_key), steps_(steps) {
    stmt_.bind(2, by_key_ ? floor : db::search_key_date(floor));
  }
  db::Statement& statement() { return stmt_; }

  // The newest key at most `ceiling`, or none.
  Result<std::optional<int64_t>> at_most(int64_t ceiling) {
    if (done_ || (current_ && *current_ <= ceiling)) return current_;
    for (int i = 0; current_ && (!steps_ || i < *steps_); ++i) {
      LP_TRY(next());
      if (done_ || *current_ <= ceiling) return current_;
    }
    stmt_.reset();
    stmt_.bind(1, by_key_ ? ceiling : db::search_key_date(ceiling));
    do {
      LP_TRY(next());
    } while (!done_ && *current_ > ceiling);
    return current_;
  }

 private:
  Status next() {
    LP_ASSIGN(bool row, stmt_.step());
    if (!row) {
      done_ = true;
      current_.reset();
      return {};
    }
    const db::Row r = stmt_.row();
    current_ = by_key_ ? r.int64(0) : db::search_key(r.int64(0), r.int64(1));
    return {};
  }

  db::Statement stmt_;
  bool by_key_;
  std::optional<int> steps_;
  bool done_ = false;
  std::optional<int64_t> current_{};
};

Result<KeyStream> index_stream(db::Connection& conn, std::string_view index, std::string_view condition,
                               int64_t floor) {
  LP_ASSIGN(auto stmt,
            conn.prepare_cached("SELECT date, id FROM messages INDEXED BY " + std::string(index) + " WHERE " +
                                std::string(condition) + "date <= ?1 AND date >= ?2 ORDER BY date DESC, id DESC"));
  // A few steps usually reach the key; a leap is a search in a small index.
  return KeyStream(std::move(stmt), false, 8, floor);
}

// Whether every message has its key, so the walk sees every message the plain way would.
Result<bool> every_message_keyed(db::Connection& conn) {
  return conn.query_row(
      "SELECT (SELECT min(date) FROM messages), (SELECT max(date) FROM messages), (SELECT max(id) FROM messages)",
      [](const db::Row& r) {
        return r.is_null(2) || (db::fits_search_key(r.int64(0), r.int64(2)) && db::fits_search_key(r.int64(1), 0));
      });
}

// The walk: the sources of the search (the full-text hits, and the partial date indexes of is:
// and has:) are intersected newest first by leaping each to the newest key all of them can still
// hold; each key they agree on is checked against the remaining conditions on its own rows, and
// the walk stops once the limit is filled. Same rows, same order as `search_by_sorting`.
Result<std::vector<ipc::MessageSummary>> search_by_walking(db::Connection& conn, const ParsedSearchQuery& parsed,
                                                           const std::vector<TextPart>& parts,
                                                           const ipc::SearchFilters& filters,
                                                           std::optional<int64_t> lower, std::optional<int64_t> upper,
                                                           uint32_t limit) {
  std::vector<ipc::MessageSummary> out;
  if (limit == 0) return out;
  // Grown a row at a time, the records would be moved to fresh memory again and again.
  out.reserve(std::min(limit, kSearchLimit));
  const int64_t first_date = std::max(lower.value_or(db::kSearchKeyMinDate), db::kSearchKeyMinDate);
  const int64_t last_date = std::min(upper ? *upper - 1 : db::kSearchKeyMaxDate, db::kSearchKeyMaxDate);
  if (first_date > last_date) return out;
  const int64_t floor = db::search_key(first_date, 0);
  int64_t ceiling = db::search_key(last_date, db::kSearchKeyMaxId);

  std::vector<KeyStream> streams;
  if (parsed.fts_query) {
    LP_ASSIGN(auto expression, walk_expression(conn, parts));
    if (!expression.text) return out;
    LP_ASSIGN(auto stmt, conn.prepare_cached("SELECT rowid FROM search_index_by_date WHERE search_index_by_date "
                                             "MATCH ?3 AND rowid <= ?1 AND rowid >= ?2 ORDER BY rowid DESC"));
    stmt.bind(3, *expression.text);
    // Stepping through hits is cheap and a new full-text search is not; for a prefix the index
    // gathers itself, it would gather every hit all over again.
    streams.emplace_back(std::move(stmt), true, expression.has_prefix ? std::nullopt : std::optional<int>(512), floor);
  }
  const auto add_index = [&](std::string_view index, std::string_view condition) -> Status {
    LP_ASSIGN(auto stream, index_stream(conn, index, condition, floor));
    streams.push_back(std::move(stream));
    return {};
  };
  if (parsed.flagged) LP_TRY(add_index("messages_flagged_newest_first", "flagged = 1 AND "));
  if (parsed.unread) LP_TRY(add_index("messages_unread_newest_first", "unread = 1 AND "));
  if (parsed.has_attachment || filters.has_attachment)
    LP_TRY(add_index("messages_attached_newest_first", "has_attachment = 1 AND "));
  if (streams.empty()) LP_TRY(add_index("messages_newest_first", ""));

  // ?1 the message id and ?2 its date (from the key), then the conditions' own values.
  std::vector<SearchValue> values = {int64_t{0}, int64_t{0}};
  std::vector<std::string> conditions = {"m.id = ?1", "m.date = ?2"};
  push_message_conditions(parsed, filters, lower, upper, values, conditions);
  LP_ASSIGN(auto rows_of, conn.prepare_cached(std::string(kSummaryQuery) + " WHERE " + joined_conditions(conditions) +
                                              " ORDER BY mf.folder_id"));
  bind_values(rows_of, values, 2);

  // The account and the folder are answered from small indexes first, so a message they rule
  // out costs no read of its row.
  std::string probe;
  if (filters.account_id)
    probe =
        "EXISTS (SELECT 1 FROM messages INDEXED BY messages_by_date WHERE account_id = ?3 AND date = ?2 AND "
        "id = ?1)";
  if (parsed.folder)
    probe += std::string(probe.empty() ? "" : " AND ") +
             "EXISTS (SELECT 1 FROM message_folders mf JOIN folders f ON f.id = mf.folder_id WHERE mf.message_id = "
             "?1 AND (f.name LIKE ?4 OR f.role = lower(?4)))";
  std::optional<db::Statement> probe_stmt;
  if (!probe.empty()) {
    LP_ASSIGN(auto stmt, conn.prepare_cached("SELECT " + probe));
    if (filters.account_id) stmt.bind(3, *filters.account_id);
    if (parsed.folder) stmt.bind(4, *parsed.folder);
    probe_stmt.emplace(std::move(stmt));
  }

  while (ceiling >= floor && out.size() < limit) {
    for (bool agreed = false; !agreed;) {
      agreed = true;
      for (auto& stream : streams) {
        LP_ASSIGN(auto key, stream.at_most(ceiling));
        if (!key) return out;
        if (*key < ceiling) {
          ceiling = *key;
          agreed = false;
        }
      }
    }
    const int64_t id = db::search_key_message(ceiling), date = db::search_key_date(ceiling);
    bool wanted = true;
    if (probe_stmt) {
      probe_stmt->reset();
      probe_stmt->bind(1, id);
      probe_stmt->bind(2, date);
      LP_TRY(probe_stmt->step());
      wanted = probe_stmt->row().boolean(0);
    }
    if (wanted) {
      rows_of.reset();
      rows_of.bind(1, id);
      rows_of.bind(2, date);
      LP_ASSIGN(auto rows, collect_message_summaries(rows_of));
      for (auto& row : rows)
        if (out.size() < limit) out.push_back(std::move(row));
    }
    --ceiling;
  }
  return out;
}

}  // namespace

namespace {

enum class Way { kWalk, kSort };

Result<std::vector<ipc::MessageSummary>> search(db::Connection& conn, std::string_view query,
                                                const ipc::SearchFilters& filters, int64_t now, uint32_t limit,
                                                Way way) {
  std::vector<TextPart> parts;
  const ParsedSearchQuery parsed = parse_into_parts(query, parts);
  if (!parsed.fts_query && !parsed.has_attachment && !parsed.unread && !parsed.flagged && !parsed.after &&
      !parsed.before && !parsed.folder)
    return std::vector<ipc::MessageSummary>{};

  const Bounds bounds = filter_bounds(filters, now);
  const std::optional<int64_t> lower = later(bounds.lower, parsed.after);
  const std::optional<int64_t> upper = earlier(bounds.upper, parsed.before);
  if (way == Way::kWalk) {
    LP_ASSIGN(bool keyed, every_message_keyed(conn));
    if (keyed) return search_by_walking(conn, parsed, parts, filters, lower, upper, limit);
  }
  return search_by_sorting(conn, parsed, filters, lower, upper, limit);
}

}  // namespace

Result<std::vector<ipc::MessageSummary>> search_local_messages(db::Connection& conn, std::string_view query,
                                                               const ipc::SearchFilters& filters, int64_t now,
                                                               uint32_t limit) {
  return search(conn, query, filters, now, limit, Way::kWalk);
}

Result<std::vector<ipc::MessageSummary>> search_local_messages_by_sorting(db::Connection& conn, std::string_view query,
                                                                          const ipc::SearchFilters& filters,
                                                                          int64_t now, uint32_t limit) {
  return search(conn, query, filters, now, limit, Way::kSort);
}

}  // namespace larkpost::store
