#pragma once
// The one writer of a message's words: every full-text table of the store is written here, so the
// date-ordered copy that search walks never drifts from `search_index`. Whoever stores a message
// (the mail sync, tests, the benchmark) calls it after writing the message row.
#include "db/connection.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::store {

struct SearchText {
  std::string subject{};
  std::string sender{};
  std::string recipients{};
  std::string body{};
};

// The words of several messages, gathered while they are indexed and added to the store's word
// list in one go: the mail of one sync chunk shares most of its words.
class SearchWords {
 public:
  void add(const SearchText& text);
  // Adds every word gathered so far to the word list, then starts empty again.
  Status write(db::Connection& conn);

 private:
  std::string texts_;  // the texts one after another, a space between: no word spans two
};

// Indexes (or indexes again) the words of a stored message. The message row must exist first:
// its date decides where the message falls in the search order.
Status write_search_text(db::Connection& conn, int64_t message_id, const SearchText& text);

// The same for several stored messages, each id at most once, writing each full-text table in
// rowid order with a row's old words taken out just before its new ones go in: the whole list
// then makes one new segment per table (see write_search_texts).
Status write_search_texts(db::Connection& conn, const std::vector<std::pair<int64_t, SearchText>>& texts);

// Indexes a message stored just now, dated `date`, that no full-text table holds yet; its words
// join `words` for the caller to write.
Status write_new_search_text(db::Connection& conn, int64_t message_id, int64_t date, const SearchText& text,
                             SearchWords& words);

}  // namespace larkpost::store
