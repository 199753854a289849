/*
 * Turns text into the same words the full-text tables index, and keeps and reads the
 * `search_words` list. Adding runs each text through the tokenizer and inserts the distinct
 * tokens; a prefix lookup is a range scan over the list and does not tokenize its prefix, so that
 * must already be in folded form.
 */
#include "db/search_words.h"

#include <set>

namespace larkpost::db {

namespace {

// The tokenizer every full-text table of the store is made with.
constexpr const char* kTokenizer = "unicode61";
// Must match the `tokenize` option of the tables in schema.cpp, or the words made here would
// differ from the terms in the index.
constexpr const char* kTokenizerArgs[] = {"remove_diacritics", "2"};

// The SQL function fts5() writes the API's address through the bound pointer during the step, so
// `api` must outlive it.
Result<fts5_api*> fts5_of(Connection& conn) {
  fts5_api* api = nullptr;
  LP_ASSIGN(auto stmt, conn.prepare_cached("SELECT fts5(?1)"));
  sqlite3_bind_pointer(stmt.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  LP_TRY(stmt.step());
  stmt.reset();
  if (!api) return error("The full-text engine is not available");
  return api;
}

}  // namespace

// Tokens come in text order with repeats kept: "Café CAFE" gives "cafe" twice.
Result<std::vector<std::string>> search_tokens(Connection& conn, std::string_view text) {
  LP_ASSIGN(fts5_api * api, fts5_of(conn));
  void* user_data = nullptr;
  fts5_tokenizer methods{};
  if (api->xFindTokenizer(api, kTokenizer, &user_data, &methods) != SQLITE_OK)
    return error("The full-text tokenizer is not available");
  Fts5Tokenizer* tokenizer = nullptr;
  const char* args[] = {kTokenizerArgs[0], kTokenizerArgs[1]};
  if (const int rc = methods.xCreate(user_data, args, 2, &tokenizer); rc != SQLITE_OK) return conn.failure(rc);
  std::vector<std::string> tokens;
  const auto on_token = [](void* out, int flags, const char* token, int size, int, int) {
    if (!(flags & FTS5_TOKEN_COLOCATED))
      static_cast<std::vector<std::string>*>(out)->emplace_back(token, static_cast<size_t>(size));
    return SQLITE_OK;
  };
  const int rc = methods.xTokenize(tokenizer, &tokens, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                   static_cast<int>(text.size()), on_token);
  // Freed before `rc` is checked, so a failed run does not leak the tokenizer.
  methods.xDelete(tokenizer);
  if (rc != SQLITE_OK) return conn.failure(rc);
  return tokens;
}

Status add_search_words(Connection& conn, const std::vector<std::string_view>& texts) {
  // The set drops repeats across all the texts, so each word costs one insert.
  std::set<std::string> words;
  for (std::string_view text : texts) {
    LP_ASSIGN(auto tokens, search_tokens(conn, text));
    words.insert(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
  }
  for (const auto& word : words) LP_TRY(conn.execute("INSERT OR IGNORE INTO search_words (word) VALUES (?1)", word));
  return {};
}

Result<std::vector<std::string>> search_words_with_prefix(Connection& conn, std::string_view prefix, size_t limit) {
  // Every word with the prefix sorts at or after it and before the prefix with its last byte
  // raised; a last byte that cannot rise is dropped first.
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  // "car" gives "cas", so the range holds "car" and "cargo" but not "cat".
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  const auto read = [](const Row& r) { return r.text(0); };
  // An empty prefix, or one of only 0xFF bytes, has no upper bound.
  if (end.empty())
    return conn.query_all("SELECT word FROM search_words WHERE word >= ?1 ORDER BY word LIMIT ?2", read, prefix,
                          static_cast<int64_t>(limit + 1));
  // One row beyond `limit` shows that more words match than were asked for.
  return conn.query_all("SELECT word FROM search_words WHERE word >= ?1 AND word < ?2 ORDER BY word LIMIT ?3", read,
                        prefix, end, static_cast<int64_t>(limit + 1));
}

}  // namespace larkpost::db
