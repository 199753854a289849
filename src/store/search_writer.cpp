#include "store/search_writer.h"

#include "db/schema.h"
#include "db/search_words.h"

#include <algorithm>
#include <optional>
#include <tuple>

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
  // What each message has in the tables now: its key in the order and the words it went in with
  // (the order's table keeps no text, and a row comes out only with the words it went in with).
  struct Old {
    int64_t key;
    SearchText text;
  };
  std::vector<std::optional<Old>> olds(texts.size());
  std::vector<std::optional<int64_t>> dates(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const int64_t id = texts[i].first;
    LP_ASSIGN(olds[i], conn.query_optional(
                           "SELECT k.key, s.subject, s.sender, s.recipients, s.body FROM search_index_by_date_keys k "
                           "JOIN search_index s ON s.rowid = k.message_id WHERE k.message_id = ?1",
                           [](const db::Row& r) {
                             return Old{r.int64(0), SearchText{r.text(1), r.text(2), r.text(3), r.text(4)}};
                           },
                           id));
    LP_ASSIGN(dates[i],
              conn.query_optional(
                  "SELECT date FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, id));
    if (dates[i] && !db::fits_search_key(*dates[i], id)) dates[i].reset();
  }
  for (const auto& [id, text] : texts)
    LP_TRY(conn.execute("DELETE FROM search_index_by_date_keys WHERE message_id = ?1", id));

  // Each table's changes in rowid order, a row's removal before its new words: a table writes what
  // it gathered out as a segment whenever its rowids go back or a row goes in twice, so this way
  // the whole list makes one segment per table, written at the commit.
  struct Change {
    int64_t rowid;
    bool insert;
    size_t i;
    bool operator<(const Change& o) const { return std::tie(rowid, insert) < std::tie(o.rowid, o.insert); }
  };
  std::vector<Change> by_id, by_date;
  for (size_t i = 0; i < texts.size(); ++i) {
    by_id.push_back({texts[i].first, false, i});
    by_id.push_back({texts[i].first, true, i});
    if (olds[i]) by_date.push_back({olds[i]->key, false, i});
    if (dates[i]) by_date.push_back({db::search_key(*dates[i], texts[i].first), true, i});
  }
  std::sort(by_id.begin(), by_id.end());
  std::sort(by_date.begin(), by_date.end());
  SearchWords words;
  for (const Change& change : by_date) {
    const auto& [id, text] = texts[change.i];
    if (change.insert) {
      LP_TRY(write_search_order(conn, id, *dates[change.i], text, words));
    } else {
      const SearchText& old = olds[change.i]->text;
      LP_TRY(
          conn.execute("INSERT INTO search_index_by_date (search_index_by_date, rowid, subject, sender, recipients, "
                       "body) VALUES ('delete', ?1, ?2, ?3, ?4, ?5)",
                       change.rowid, old.subject, old.sender, old.recipients, old.body));
    }
  }
  for (const Change& change : by_id) {
    const auto& [id, text] = texts[change.i];
    if (change.insert) {
      LP_TRY(insert_search_row(conn, id, text));
    } else {
      LP_TRY(conn.execute("DELETE FROM search_index WHERE rowid = ?1", id));
    }
  }
  return words.write(conn);
}

Status write_new_search_text(db::Connection& conn, int64_t message_id, int64_t date, const SearchText& text,
                             SearchWords& words) {
  LP_TRY(insert_search_row(conn, message_id, text));
  return write_search_order(conn, message_id, date, text, words);
}

}  // namespace larkpost::store
