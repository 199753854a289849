#include "store/search_writer.h"

#include "db/schema.h"
#include "db/search_words.h"

#include <algorithm>

namespace larkpost::store {

void SearchWords::add(const SearchText& text) {
  for (const std::string* part : {&text.subject, &text.sender, &text.recipients, &text.body}) {
    texts_ += *part;
    texts_ += ' ';
  }
}

Status SearchWords::write(db::Connection& conn) {
  if (texts_.empty()) return {};
  LP_TRY(db::add_search_words(conn, {texts_}));
  texts_.clear();
  return {};
}

namespace {

Status insert_search_row(db::Connection& conn, int64_t message_id, const SearchText& text) {
  LP_TRY(conn.execute("INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, ?4, ?5)",
                      message_id, text.subject, text.sender, text.recipients, text.body));
  return {};
}

// The date-ordered copy of a message `search_index` holds already. A date the order's key cannot
// hold leaves the message out of the order and its words out of the word list.
Status write_search_order(db::Connection& conn, int64_t message_id, int64_t date, const SearchText& text,
                          SearchWords& words) {
  if (!db::fits_search_key(date, message_id)) return {};
  const int64_t key = db::search_key(date, message_id);
  LP_TRY(conn.execute("INSERT INTO search_index_by_date_keys (message_id, key) VALUES (?1, ?2)", message_id, key));
  LP_TRY(
      conn.execute("INSERT INTO search_index_by_date (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, "
                   "?4, ?5)",
                   key, text.subject, text.sender, text.recipients, text.body));
  words.add(text);
  return {};
}

}  // namespace

Status write_search_text(db::Connection& conn, int64_t message_id, const SearchText& text) {
  return write_search_texts(conn, {{message_id, text}});
}

Status write_search_texts(db::Connection& conn, const std::vector<std::pair<int64_t, SearchText>>& texts) {
  // (rowid, index into texts) of each table, in rowid order.
  using Rows = std::vector<std::pair<int64_t, size_t>>;
  auto in_order = [](Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  Rows by_id, old_keys;
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t id = texts[i].first;
    by_id.emplace_back(id, i);
    LP_ASSIGN(auto key, conn.query_optional(
                            "SELECT key FROM search_index_by_date_keys WHERE message_id = ?1",
                            [](const db::Row& r) { return r.int64(0); }, id));
    if (key) old_keys.emplace_back(*key, i);
  }
  by_id = in_order(std::move(by_id));
  // The order's table holds no text of its own: a row comes out only with the words it went in
  // with, which are still in `search_index` at this point.
  for (const auto& [key, i] : in_order(std::move(old_keys))) {
    LP_TRY(conn.execute("INSERT INTO search_index_by_date (search_index_by_date, rowid, subject, sender, recipients, "
                        "body) SELECT 'delete', ?2, s.subject, s.sender, s.recipients, s.body FROM search_index s "
                        "WHERE s.rowid = ?1",
                        texts[i].first, key));
    LP_TRY(conn.execute("DELETE FROM search_index_by_date_keys WHERE message_id = ?1", texts[i].first));
  }
  for (const auto& [id, i] : by_id) LP_TRY(conn.execute("DELETE FROM search_index WHERE rowid = ?1", id));
  for (const auto& [id, i] : by_id) LP_TRY(insert_search_row(conn, id, texts[i].second));

  Rows new_keys;
  std::vector<int64_t> dates(texts.size());
  for (const auto& [id, i] : by_id) {
    LP_ASSIGN(auto date, conn.query_optional(
                             "SELECT date FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, id));
    if (!date || !db::fits_search_key(*date, id)) continue;
    dates[i] = *date;
    new_keys.emplace_back(db::search_key(*date, id), i);
  }
  SearchWords words;
  for (const auto& [key, i] : in_order(std::move(new_keys)))
    LP_TRY(write_search_order(conn, texts[i].first, dates[i], texts[i].second, words));
  return words.write(conn);
}

Status write_new_search_text(db::Connection& conn, int64_t message_id, int64_t date, const SearchText& text,
                             SearchWords& words) {
  LP_TRY(insert_search_row(conn, message_id, text));
  return write_search_order(conn, message_id, date, text, words);
}

}  // namespace larkpost::store
