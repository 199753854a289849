/*
 * Keeps the queue of operations waiting for the server in the pending_ops table, and looks up or
 * changes where a message is placed locally. An operation is stored as a kind and a JSON payload
 * with the earliest time it may run, and is read back by due time or by id. Message lookups go
 * from message_folders to the folder's path and pass stored UIDs through one range check. The
 * functions work on the caller's connection and begin no transaction, so a caller that needs
 * several statements to hold together must open one.
 */
#include "sync/pending_ops.h"

#include <limits>

namespace larkpost::sync {
namespace {

// Text that is not JSON becomes a null payload instead of an exception, so the row still comes
// back with its id, kind and attempts.
nlohmann::json parse_payload(const std::string& text) {
  auto payload = nlohmann::json::parse(text, nullptr, false);
  return payload.is_discarded() ? nlohmann::json() : payload;
}

// Columns are read by position: both queries that use this must select id, kind, payload, attempts
// in that order.
PendingOp read_pending_op_row(const db::Row& r) {
  return PendingOp{r.int64(0), r.text(1), parse_payload(r.text(2)), r.int64(3)};
}

// A UID column read back; the server's UIDs are unsigned 32-bit, anything else is a broken row.
Result<std::optional<uint32_t>> checked_uid(std::optional<int64_t> stored) {
  if (!stored) return std::optional<uint32_t>{};
  // Without this check the cast below would wrap: 4294967296 would turn into UID 0. The largest
  // value let through is 4294967295.
  if (*stored < 0 || *stored > std::numeric_limits<uint32_t>::max())
    return error("Integer " + std::to_string(*stored) + " out of range for a message UID");
  return std::optional<uint32_t>(static_cast<uint32_t>(*stored));
}

}  // namespace

// Invalid UTF-8 is written as the replacement character; with the library's default handler dump()
// would throw on it.
std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<int64_t> queue_pending_op(db::Connection& conn, int64_t account_id, std::string_view kind,
                                 const nlohmann::json& payload, int64_t not_before) {
  // nlohmann::json keeps object keys sorted by byte, which is the stored order.
  LP_TRY(conn.execute("INSERT INTO pending_ops (account_id, kind, payload, not_before) VALUES (?1, ?2, ?3, ?4)",
                      account_id, kind, compact_json(payload), not_before));
  // Must directly follow the insert, since another insert on this connection would change the
  // answer.
  return conn.last_insert_rowid();
}

// The limit is inclusive: an operation with not_before 100 is due at 100 but not at 99. Order is
// by id, so an earlier queued operation comes first even if its not_before is later. Reading
// removes nothing from the queue.
Result<std::vector<PendingOp>> due_pending_ops(db::Connection& conn, int64_t account_id, int64_t now) {
  return conn.query_all(
      "SELECT id, kind, payload, attempts FROM pending_ops WHERE account_id = ?1 AND not_before <= ?2 ORDER BY id",
      read_pending_op_row, account_id, now);
}

// Ignores not_before, so an operation that is not yet due is found too.
Result<std::optional<PendingOp>> pending_op_by_id(db::Connection& conn, int64_t id) {
  return conn.query_optional("SELECT id, kind, payload, attempts FROM pending_ops WHERE id = ?1", read_pending_op_row,
                             id);
}

// Empty both for an unknown message and for one whose placements all lack a UID. With several
// placements, which one is answered is not fixed.
Result<std::optional<MessageLocation>> message_location(db::Connection& conn, int64_t message_id) {
  struct Raw {
    int64_t account_id;
    std::string path;
    int64_t uid;
  };
  LP_ASSIGN(auto raw, conn.query_optional("SELECT m.account_id, f.path, mf.uid FROM messages m\n"
                                          "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                                          "mf.folder_id\n"
                                          "WHERE m.id = ?1 AND mf.uid IS NOT NULL LIMIT 1",
                                          [](const db::Row& r) { return Raw{r.int64(0), r.text(1), r.int64(2)}; },
                                          message_id));
  if (!raw) return std::optional<MessageLocation>{};
  LP_ASSIGN(auto uid, checked_uid(raw->uid));
  // The query leaves out null UIDs, so checked_uid was given a number and `uid` holds a value
  // here.
  return std::optional<MessageLocation>(MessageLocation{raw->account_id, std::move(raw->path), *uid});
}

// Unlike message_location, this also finds a placement without a UID and then answers with `uid`
// empty.
Result<std::optional<MessageLocationWithRole>> message_location_with_role(db::Connection& conn, int64_t message_id) {
  struct Raw {
    MessageLocationWithRole location;
    std::optional<int64_t> uid;
  };
  LP_ASSIGN(auto raw, conn.query_optional("SELECT m.account_id, f.id, f.path, f.role, mf.uid FROM messages m "
                                          "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                                          "mf.folder_id WHERE m.id = ?1 LIMIT 1",
                                          [](const db::Row& r) {
                                            // The location's UID starts empty and is filled in
                                            // only after the raw number has passed checked_uid.
                                            return Raw{{r.int64(0), r.int64(1), r.text(2), r.text(3), {}},
                                                       r.opt_int64(4)};
                                          },
                                          message_id));
  if (!raw) return std::optional<MessageLocationWithRole>{};
  LP_ASSIGN(raw->location.uid, checked_uid(raw->uid));
  return std::optional<MessageLocationWithRole>(std::move(raw->location));
}

Result<FolderAccountAndPath> folder_account_and_path(db::Connection& conn, int64_t folder_id) {
  return conn.query_row("SELECT account_id, path FROM folders WHERE id = ?1",
                        [](const db::Row& r) { return FolderAccountAndPath{r.int64(0), r.text(1)}; }, folder_id);
}

// `uid` is the message's UID in the target folder, or empty to store null.
Status move_message_locally(db::Connection& conn, int64_t message_id, int64_t from_folder_id, int64_t to_folder_id,
                            std::optional<uint32_t> uid) {
  LP_ASSIGN(bool already_there,
            conn.query_row("SELECT EXISTS (SELECT 1 FROM message_folders WHERE message_id = ?1 AND folder_id = ?2)",
                           [](const db::Row& r) { return r.boolean(0); }, message_id, to_folder_id));
  // A message already in the target keeps that row and its UID, `uid` is ignored, and only the
  // source row goes. Equal folders must take the other branch: moving from 3 to 3 with UID 42 just
  // sets the UID, where the delete would remove the placement itself.
  if (already_there && from_folder_id != to_folder_id) {
    LP_TRY(conn.execute("DELETE FROM message_folders WHERE message_id = ?1 AND folder_id = ?2", message_id,
                        from_folder_id));
  } else {
    LP_TRY(conn.execute("UPDATE message_folders SET folder_id = ?3, uid = ?4 WHERE message_id = ?1 AND folder_id = ?2",
                        message_id, from_folder_id, to_folder_id, uid));
  }
  // Runs after either branch, so the pin is lost even when source and target are the same folder.
  LP_TRY(conn.execute("UPDATE messages SET pinned = 0 WHERE id = ?1", message_id));
  return {};
}

// A row in bodies is enough, whatever it contains.
Result<bool> has_body(db::Connection& conn, int64_t message_id) {
  return conn.query_row("SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1)",
                        [](const db::Row& r) { return r.boolean(0); }, message_id);
}

}  // namespace larkpost::sync
