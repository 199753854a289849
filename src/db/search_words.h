#pragma once
// The words of the full-text tables as their tokenizer reads them, and the store's list of every
// word they hold. A prefix the user types is turned into the whole words it stands for, so the
// full-text index can walk each word's hits newest first instead of gathering every hit of every
// word with that prefix before answering the first.
#include "db/connection.h"

#include <string>
#include <string_view>
#include <vector>

namespace larkpost::db {

// The tokens of `text` as the full-text tables' tokenizer (unicode61, diacritics removed) makes
// them, in order: lower case, diacritics gone, separators dropped.
Result<std::vector<std::string>> search_tokens(Connection& conn, std::string_view text);

// Adds every word of the texts to `search_words`; a word already there stays once.
Status add_search_words(Connection& conn, const std::vector<std::string_view>& texts);

// The known words that start with `prefix` (bytes of a token), in byte order; at most `limit`
// + 1 of them, so a caller can tell that there were more than it wants.
Result<std::vector<std::string>> search_words_with_prefix(Connection& conn, std::string_view prefix, size_t limit);

}  // namespace larkpost::db
