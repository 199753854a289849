#pragma once
// The one writer of a message's words: every full-text table of the store is written here, so the
// date-ordered copy that search walks never drifts from `search_index`. Whoever stores a message
// (the mail sync, tests, the benchmark) calls it after writing the message row.
#include "db/connection.h"

#include <cstdint>
#include <string>

namespace larkpost::store {

struct SearchText {
  std::string subject{};
  std::string sender{};
  std::string recipients{};
  std::string body{};
};

// Indexes (or indexes again) the words of a stored message. The message row must exist first:
// its date decides where the message falls in the search order.
Status write_search_text(db::Connection& conn, int64_t message_id, const SearchText& text);

}  // namespace larkpost::store
