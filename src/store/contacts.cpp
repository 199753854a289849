/*
 * Feeds address suggestions from the contacts table: record_contact_use raises a row's use count
 * and sets its time, and query_contact_suggestions sorts by those two columns. Addresses are
 * stored in lower case, so spellings that differ only in ASCII case share one row.
 */
#include "store/contacts.h"

namespace larkpost::store {

ipc::ContactSuggestion read_contact_row(const db::Row& row) { return ipc::ContactSuggestion{row.text(0), row.text(1)}; }

Result<std::vector<ipc::ContactSuggestion>> query_contact_suggestions(db::Connection& conn, std::string_view typed,
                                                                      uint32_t limit) {
  std::string pattern = "%";
  for (char c : typed) {
    if (c != '%' && c != '_') pattern += c;
  }
  // Typing "ann" gives "%ann%". Empty text gives "%%", which matches any address, so only the
  // limit bounds the answer.
  pattern += '%';
  LP_ASSIGN(auto stmt, conn.prepare("SELECT name, address FROM contacts WHERE address LIKE ?1 OR name LIKE ?1 "
                                    "ORDER BY use_count DESC, last_used DESC LIMIT ?2"));
  stmt.bind(1, pattern);
  stmt.bind(2, limit);
  std::vector<ipc::ContactSuggestion> out;
  for (;;) {
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return out;
    out.push_back(read_contact_row(stmt.row()));
  }
}

Status record_contact_use(db::Connection& conn, std::string_view name, std::string_view address, int64_t count,
                          int64_t time) {
  if (address.find('@') == std::string_view::npos) return {};
  const std::string_view stored_name = name == address ? std::string_view() : name;
  // The upsert needs address to be unique. An empty name never replaces a stored one, while a new
  // name that is not empty does.
  LP_TRY(
      conn.execute("INSERT INTO contacts (address, name, use_count, last_used) VALUES (lower(?1), ?2, ?3, ?4)\n"
                   "ON CONFLICT (address) DO UPDATE SET use_count = use_count + ?3, last_used = ?4,\n"
                   "name = CASE WHEN excluded.name != '' THEN excluded.name ELSE name END",
                   address, stored_name, count, time));
  return {};
}

}  // namespace larkpost::store
