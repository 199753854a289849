#include "store/search_writer.h"

#include "db/schema.h"
#include "db/search_words.h"

namespace larkpost::store {

Status write_search_text(db::Connection& conn, int64_t message_id, const SearchText& text) {
  // The order's table holds no text of its own: a row comes out only with the words it went in
  // with, which are still in `search_index` at this point.
  LP_TRY(
      conn.execute("INSERT INTO search_index_by_date (search_index_by_date, rowid, subject, sender, recipients, "
                   "body) SELECT 'delete', k.key, s.subject, s.sender, s.recipients, s.body FROM "
                   "search_index_by_date_keys k JOIN search_index s ON s.rowid = k.message_id WHERE k.message_id = ?1",
                   message_id));
  LP_TRY(conn.execute("DELETE FROM search_index_by_date_keys WHERE message_id = ?1", message_id));
  LP_TRY(conn.execute("DELETE FROM search_index WHERE rowid = ?1", message_id));
  LP_TRY(conn.execute("INSERT INTO search_index (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, ?4, ?5)",
                      message_id, text.subject, text.sender, text.recipients, text.body));

  LP_ASSIGN(auto date,
            conn.query_optional(
                "SELECT date FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, message_id));
  if (!date || !db::fits_search_key(*date, message_id)) return {};
  const int64_t key = db::search_key(*date, message_id);
  LP_TRY(conn.execute("INSERT INTO search_index_by_date_keys (message_id, key) VALUES (?1, ?2)", message_id, key));
  LP_TRY(
      conn.execute("INSERT INTO search_index_by_date (rowid, subject, sender, recipients, body) VALUES (?1, ?2, ?3, "
                   "?4, ?5)",
                   key, text.subject, text.sender, text.recipients, text.body));
  return db::add_search_words(conn, {text.subject, text.sender, text.recipients, text.body});
}

}  // namespace larkpost::store
