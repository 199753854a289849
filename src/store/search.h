#pragma once
// Local search: the query grammar of the search box (words, quoted phrases, key:value operators),
// its full-text expression over `search_index`, and the filters set beside the box.
#include "db/connection.h"
#include "ipc/arguments.h"
#include "ipc/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkpost::store {

// The most results one search answers.
inline constexpr uint32_t kSearchLimit = 300;

struct ParsedSearchQuery {
  std::optional<int64_t> before{};  // 00:00 UTC of the date; exclusive
  std::optional<int64_t> after{};   // 00:00 UTC of the date; inclusive
  // The plain words for a server search, in query order: each plain token whole and the value of
  // each from:, to: and subject: operator.
  std::vector<std::string> terms{};
  std::optional<std::string> fts_query{};
  std::optional<std::string> folder{};  // the last in: operator
  bool has_attachment = false;
  bool unread = false;
  bool flagged = false;

  bool operator==(const ParsedSearchQuery&) const = default;
};

// Never fails: whatever does not read as an operator is a plain term.
ParsedSearchQuery parse_search_query(std::string_view text);

// The term as an FTS5 string: quotes doubled and the whole quoted; a term without white space
// becomes a prefix query (an asterisk after the closing quote), one with white space a phrase.
std::string quote_fts_term(std::string_view term);

using SearchValue = std::variant<int64_t, std::string>;

// Appends the value and the condition with every "?" numbered as that value ("?N", N the value's
// position from 1), so one value can serve several marks.
void push_search_condition(std::vector<SearchValue>& values, std::string_view condition, SearchValue value,
                           std::vector<std::string>& conditions);

// The matching placements, newest message date first (then the higher message id, then the lower
// folder id), at most `limit`. A query with nothing searchable answers an empty list without
// reading the database. The hits are walked newest first through the search order and the walk
// stops at the limit; while some message has no key in that order, every match is joined and
// sorted instead.
Result<std::vector<ipc::MessageSummary>> search_local_messages(db::Connection& conn, std::string_view query,
                                                               const ipc::SearchFilters& filters, int64_t now,
                                                               uint32_t limit);

// The same search by joining every match and sorting, whatever the search order holds: the rows
// and the order the walk must give.
Result<std::vector<ipc::MessageSummary>> search_local_messages_by_sorting(db::Connection& conn, std::string_view query,
                                                                          const ipc::SearchFilters& filters,
                                                                          int64_t now, uint32_t limit);

// Unix seconds of `now` moved back by whole calendar months, the day clamped to the target
// month's length and the time of day kept.
int64_t months_before(int64_t now, int months);

}  // namespace larkpost::store
