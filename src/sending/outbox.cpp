/*
 * Turns outbox rows into records and back, and lets a waiting message be withdrawn. insert_outbox
 * adds a row, due_outbox_rows picks those whose time has come, and delivery removes them or sets a
 * later time. Cancelling depends on the in-memory marks that delivery sets under the same database
 * lock.
 */
#include "sending/outbox.h"

#include <nlohmann/json.hpp>

namespace larkpost::sending {

namespace {

// Text that is not a JSON array of strings gives no recipients; delivery then reports the empty
// envelope on every attempt instead of failing the whole tick.
std::vector<std::string> read_recipients(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& entry : value) {
    // One wrong entry discards the whole list: ["a", 5] gives no recipients, not just "a", so a
    // message never goes to only part of its addressees.
    if (!entry.is_string()) return {};
    out.push_back(entry.get<std::string>());
  }
  return out;
}

// Fields are filled by position, so the column order in due_outbox_rows must match DueOutboxRow.
// The same holds for read_outbox_item and query_outbox.
DueOutboxRow read_due_row(const db::Row& r) {
  return {r.int64(0), r.int64(1), r.blob(2), r.text(3), read_recipients(r.text(4)), r.text(5), r.text(6), r.int64(7)};
}

ipc::OutboxItem read_outbox_item(const db::Row& r) {
  return {r.int64(0), r.int64(1), r.text(2), r.text(3), r.int64(4), r.int64(5), r.opt_text(6)};
}

}  // namespace

Result<int64_t> insert_outbox(db::Connection& conn, int64_t account_id, std::string_view raw, int64_t send_after,
                              std::string_view mail_from, const std::vector<std::string>& recipients,
                              std::string_view to_list, std::string_view subject) {
  LP_ASSIGN(auto stmt, conn.prepare_cached("INSERT INTO outbox (account_id, raw, send_after, mail_from, recipients, "
                                           "to_list, subject) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  stmt.bind(1, account_id);
  stmt.bind_blob(2, raw);
  stmt.bind(3, send_after);
  stmt.bind(4, mail_from);
  stmt.bind(5, nlohmann::json(recipients).dump());
  stmt.bind(6, to_list);
  stmt.bind(7, subject);
  LP_TRY(stmt.step());
  // Must be read under the same lock as the insert, or another insert on this connection could
  // replace the id.
  return conn.last_insert_rowid();
}

Result<std::vector<DueOutboxRow>> due_outbox_rows(db::Connection& conn, int64_t now) {
  // The limit is inclusive: a row with send_after 100 is due at now = 100. The longest overdue
  // come first.
  return conn.query_all(
      "SELECT id, account_id, raw, mail_from, recipients, to_list, subject, attempts FROM outbox WHERE send_after <= "
      "?1 ORDER BY send_after, id",
      read_due_row, now);
}

Result<std::vector<ipc::OutboxItem>> query_outbox(db::Connection& conn) {
  return conn.query_all(
      "SELECT id, account_id, to_list, subject, send_after, attempts, last_error FROM outbox ORDER BY send_after, id",
      read_outbox_item);
}

// The check and the delete share one lock. Delivery looks for the row and marks it under that lock
// too, so either the row is gone before delivery looks, or the mark is seen here.
Result<bool> cancel_send(AppState& state, int64_t id) {
  auto db = state.db.lock();
  const OutboxMarks& marks = state.outbox_marks;
  // A message already on its way is not taken back: the page would reopen it as unsent although
  // it arrives.
  if (marks.in_delivery.contains(id) || marks.delivered.contains(id)) return false;
  LP_ASSIGN(int64_t changed, db->execute("DELETE FROM outbox WHERE id = ?1", id));
  return changed > 0;
}

Result<std::vector<ipc::OutboxItem>> list_outbox(AppState& state) {
  auto db = state.db.lock();
  return query_outbox(*db);
}

}  // namespace larkpost::sending
