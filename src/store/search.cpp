#include "store/search.h"
#include "core/utf8.h"

#include "ipc/json_write.h"
#include "store/summaries.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace larkpost::store {

namespace {

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Walks the text by Unicode scalar values; a byte that is not UTF-8 counts as one character that
// is no white space, so it stays in its token unchanged.
template <class F>
void for_each_character(std::string_view text, F&& on_character) {
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    size_t length = utf8_sequence_length(text, i, &c);
    if (length == 0) {
      length = 1;
      c = 0xFFFD;
    }
    on_character(c, text.substr(i, length));
    i += length;
  }
}

bool has_white_space(std::string_view text) {
  bool found = false;
  for_each_character(text, [&](char32_t c, std::string_view) { found = found || is_white_space(c); });
  return found;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for_each_character(text, [&](char32_t c, std::string_view bytes) {
    if (c == '"') {
      quoted = !quoted;
    } else if (is_white_space(c) && !quoted) {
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

std::string quote_fts_term(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  if (!has_white_space(term)) out += '*';
  return out;
}

ParsedSearchQuery parse_search_query(std::string_view text) {
  ParsedSearchQuery parsed;
  std::vector<std::string> parts;
  const auto column_term = [&](std::string_view column, const std::string& value) {
    parts.push_back(std::string(column) + ":" + quote_fts_term(value));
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
    parts.push_back(quote_fts_term(token));
    parsed.terms.push_back(token);
  }
  if (!parts.empty()) {
    std::string joined;
    for (const auto& part : parts) {
      if (!joined.empty()) joined += ' ';
      joined += part;
    }
    parsed.fts_query = std::move(joined);
  }
  return parsed;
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

Result<std::vector<ipc::MessageSummary>> search_local_messages(db::Connection& conn, std::string_view query,
                                                               const ipc::SearchFilters& filters, int64_t now,
                                                               uint32_t limit) {
  const ParsedSearchQuery parsed = parse_search_query(query);
  if (!parsed.fts_query && !parsed.has_attachment && !parsed.unread && !parsed.flagged && !parsed.after &&
      !parsed.before && !parsed.folder)
    return std::vector<ipc::MessageSummary>{};

  const Bounds bounds = filter_bounds(filters, now);
  const std::optional<int64_t> lower = later(bounds.lower, parsed.after);
  const std::optional<int64_t> upper = earlier(bounds.upper, parsed.before);

  std::string sql(kSummaryQuery);
  if (parsed.fts_query) sql += " JOIN search_index s ON s.rowid = m.id";

  std::vector<SearchValue> values;
  std::vector<std::string> conditions;
  if (parsed.fts_query) push_search_condition(values, "search_index MATCH ?", *parsed.fts_query, conditions);
  if (filters.account_id) push_search_condition(values, "m.account_id = ?", *filters.account_id, conditions);
  if (lower) push_search_condition(values, "m.date >= ?", *lower, conditions);
  if (upper) push_search_condition(values, "m.date < ?", *upper, conditions);
  if (parsed.folder) push_search_condition(values, "(f.name LIKE ? OR f.role = lower(?))", *parsed.folder, conditions);
  if (filters.has_attachment || parsed.has_attachment) conditions.push_back("m.has_attachment = 1");
  if (parsed.unread) conditions.push_back("m.unread = 1");
  if (parsed.flagged) conditions.push_back("m.flagged = 1");

  sql += " WHERE ";
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i) sql += " AND ";
    sql += conditions[i];
  }
  sql += " ORDER BY m.date DESC LIMIT " + std::to_string(limit);

  LP_ASSIGN(auto stmt, conn.prepare(sql));
  for (size_t i = 0; i < values.size(); ++i)
    std::visit([&](const auto& v) { stmt.bind(static_cast<int>(i + 1), v); }, values[i]);
  return collect_message_summaries(stmt);
}

}  // namespace larkpost::store
