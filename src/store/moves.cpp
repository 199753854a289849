#include "store/moves.h"

#include "app/missing.h"
#include "app/sync_workers.h"
#include "db/settings.h"
#include "store/clock.h"
#include "store/pending_ops.h"

#include <algorithm>
#include <set>
#include <utility>

namespace larkpost::store {
namespace {

constexpr const char* kStillBeingMoved = "This message is still being moved. Try again in a moment.";

Result<MessageLocationWithRole> existing_location(db::Connection& conn, int64_t message_id,
                                                  std::optional<int64_t> viewed_folder_id) {
  LP_ASSIGN(auto location, message_location_with_role(conn, message_id, viewed_folder_id));
  if (!location) return gone(kMessageGone);
  return std::move(*location);
}

std::optional<int64_t> account_id_of_message(db::Connection& conn, int64_t message_id) {
  auto location = message_location_with_role(conn, message_id);
  if (!location || !*location) return std::nullopt;
  return (*location)->account_id;
}

int64_t read_sweep_candidate_row(const db::Row& r) { return r.int64(0); }

MessageSender read_message_sender_row(const db::Row& r) { return {r.int64(0), r.text(1)}; }

// A LIKE pattern that finds `text` anywhere, its own "%", "_" and "\" taken literally.
std::string contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// The placement a local move made in `dst_path` that still waits for its UID, if any.
Result<std::optional<int64_t>> moved_placement(db::Connection& conn, int64_t message_id, const std::string& dst_path) {
  return conn.query_optional(
      "SELECT mf.folder_id FROM message_folders mf JOIN folders f ON f.id = "
      "mf.folder_id WHERE mf.message_id = ?1 AND f.path = ?2 AND mf.uid IS NULL "
      "LIMIT 1",
      [](const db::Row& r) { return r.int64(0); }, message_id, dst_path);
}

// Puts a message moved by a waiting "move" back where it came from. The moved placement is the
// one still without a UID in the destination; when the move merged it into a placement that was
// already there, the source placement is made again.
Status restore_placement(db::Connection& conn, int64_t message_id, int64_t src_folder_id, uint32_t uid,
                         const std::string& dst_path) {
  LP_ASSIGN(auto moved, moved_placement(conn, message_id, dst_path));
  if (moved) return move_message_locally(conn, message_id, *moved, src_folder_id, uid);
  LP_TRY(
      conn.execute("INSERT OR IGNORE INTO message_folders (message_id, folder_id, uid, date) SELECT id, ?2, ?3, "
                   "date FROM messages WHERE id = ?1",
                   message_id, src_folder_id, uid));
  LP_TRY(conn.execute("UPDATE messages SET pinned = 0 WHERE id = ?1", message_id));
  return {};
}

}  // namespace

Status take_back_dropped_move(db::Connection& conn, const MoveOp& move) {
  LP_ASSIGN(auto moved, moved_placement(conn, move.message_id, move.dst_path));
  if (moved) return move_message_locally(conn, move.message_id, *moved, move.src_folder_id, move.uid);
  // Archived into the all-mail mailbox, the message has no placement at all until the move is done.
  LP_ASSIGN(bool placed, conn.query_row(
                             "SELECT EXISTS (SELECT 1 FROM message_folders WHERE message_id = ?1)",
                             [](const db::Row& r) { return r.boolean(0); }, move.message_id));
  if (placed) return {};
  return restore_placement(conn, move.message_id, move.src_folder_id, move.uid, move.dst_path);
}

namespace {
std::string all_mail_key(int64_t account_id) { return "all_mail_" + std::to_string(account_id); }
}  // namespace

Result<std::optional<std::string>> all_mail_path(db::Connection& conn, int64_t account_id) {
  return db::read_setting(conn, all_mail_key(account_id));
}

Status set_all_mail_path(db::Connection& conn, int64_t account_id, const std::optional<std::string>& path) {
  if (!path) {
    LP_TRY(db::delete_setting(conn, all_mail_key(account_id)));
    return {};
  }
  LP_ASSIGN(auto stored, all_mail_path(conn, account_id));
  if (stored == path) return {};
  return db::write_setting(conn, all_mail_key(account_id), *path);
}

Status forget_unplaced_message(db::Connection& conn, int64_t message_id) {
  LP_TRY(conn.execute(
      "DELETE FROM messages WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM message_folders WHERE message_id = ?1)",
      message_id));
  return {};
}

namespace {

// Runs `act` for each id in order, stopping at the first failure. Whatever was done is announced
// once per account (ascending) and those accounts' loops are woken after the undo window, also
// when a later id failed, so the page and the server never miss a change that was made.
template <class Act>
Result<std::vector<int64_t>> act_on_each(App& app, AppState& state, std::vector<int64_t> ids, Act act) {
  // A repeated id names the same message: acting on it twice would fail on the second copy (its
  // placement has no UID yet) and hide the operations the first one queued.
  std::set<int64_t> seen;
  std::erase_if(ids, [&](int64_t id) { return !seen.insert(id).second; });
  std::vector<std::optional<int64_t>> account_of_id;
  {
    auto db = state.db.lock();
    for (int64_t id : ids) account_of_id.push_back(account_id_of_message(*db, id));
  }
  std::vector<int64_t> op_ids;
  std::optional<Error> failure;
  size_t done = 0;
  for (; done < ids.size(); ++done) {
    Result<std::optional<int64_t>> outcome = act(ids[done]);
    if (!outcome) {
      failure = std::move(outcome).take_error();
      break;
    }
    if (*outcome) op_ids.push_back(**outcome);
  }
  std::set<int64_t> accounts;
  for (size_t i = 0; i < done; ++i)
    if (account_of_id[i]) accounts.insert(*account_of_id[i]);
  for (int64_t account_id : accounts) (void)app.emit("mail-changed", account_id);
  if (!accounts.empty()) delayed_wake_task(app, {accounts.begin(), accounts.end()}, kMoveWakeDelay);
  if (failure) return std::move(*failure);
  return op_ids;
}

}  // namespace

Result<std::optional<FolderRef>> find_folder_by_role(db::Connection& conn, int64_t account_id,
                                                     const std::string& role) {
  return conn.query_optional(
      "SELECT id, path FROM folders WHERE account_id = ?1 AND role = ?2 ORDER BY id LIMIT 1",
      [](const db::Row& r) {
        return FolderRef{r.int64(0), r.text(1)};
      },
      account_id, role);
}

Result<std::optional<int64_t>> find_folder_by_name_or_role(db::Connection& conn, int64_t account_id,
                                                           const std::string& name) {
  return conn.query_optional(
      "SELECT id FROM folders WHERE account_id = ?1 AND (name = ?2 COLLATE NOCASE OR role = "
      "lower(?2)) ORDER BY id LIMIT 1",
      [](const db::Row& r) { return r.int64(0); }, account_id, name);
}

Result<std::string> message_sender_address(db::Connection& conn, int64_t message_id) {
  return or_gone(
      conn.query_row(
          "SELECT from_address FROM messages WHERE id = ?1", [](const db::Row& r) { return r.text(0); }, message_id),
      kMessageGone);
}

Result<std::vector<MessageSender>> inbox_senders_containing(db::Connection& conn, std::string_view text) {
  return conn.query_all(
      "SELECT DISTINCT m.id, m.from_address FROM messages m "
      "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = mf.folder_id "
      "WHERE f.role = 'inbox' AND (m.from_address LIKE ?1 ESCAPE '\\' "
      "OR m.from_address GLOB '*[^ -~]*') ORDER BY m.id",
      read_message_sender_row, contains_pattern(text));
}

Result<std::vector<int64_t>> find_sweep_candidates(db::Connection& conn, int64_t message_id,
                                                   std::optional<int64_t> viewed_folder_id) {
  LP_ASSIGN(auto location, message_location_with_role(conn, message_id, viewed_folder_id));
  if (!location) return std::vector<int64_t>{};
  return conn.query_all(
      "SELECT m.id FROM messages m JOIN message_folders mf ON mf.message_id = m.id\n"
      "WHERE mf.folder_id = ?2 AND m.from_address = (SELECT from_address FROM messages WHERE id = ?1)",
      read_sweep_candidate_row, message_id, location->folder_id);
}

Result<std::optional<int64_t>> move_message(AppState& state, int64_t message_id, int64_t folder_id, int64_t base_time,
                                            std::optional<int64_t> viewed_folder_id) {
  auto db = state.db.lock();
  LP_ASSIGN(auto location, existing_location(*db, message_id, viewed_folder_id));
  if (location.folder_id == folder_id) return std::optional<int64_t>{};
  LP_ASSIGN(auto destination, or_gone(folder_account_and_path(*db, folder_id), kFolderGone));
  if (destination.account_id != location.account_id)
    return error("Messages can only be moved within their own account.");
  if (!location.uid) return error(kStillBeingMoved);
  LP_TRY(move_message_locally(*db, message_id, location.folder_id, folder_id, std::nullopt));
  const MoveOp move{message_id, location.folder_id, location.path, *location.uid, destination.path};
  LP_ASSIGN(int64_t op_id, queue_pending_op(*db, location.account_id, move, base_time + kUndoWindowSeconds));
  return std::optional<int64_t>(op_id);
}

namespace {

// Archiving on an account whose server keeps all mail in one `\All` mailbox and has no archive
// folder: the message leaves the folder it lies in for that mailbox, which is not mirrored, so it
// keeps no placement here until the move is done (then it is forgotten) or undone.
Result<std::optional<int64_t>> archive_into_all_mail(db::Connection& conn, const MessageLocationWithRole& location,
                                                     int64_t message_id, const std::string& all_mail,
                                                     int64_t base_time) {
  if (!location.uid) return error(kStillBeingMoved);
  LP_TRY(conn.execute("DELETE FROM message_folders WHERE message_id = ?1 AND folder_id = ?2", message_id,
                      location.folder_id));
  const MoveOp move{message_id, location.folder_id, location.path, *location.uid, all_mail};
  LP_ASSIGN(int64_t op_id, queue_pending_op(conn, location.account_id, move, base_time + kUndoWindowSeconds));
  return std::optional<int64_t>(op_id);
}

}  // namespace

Result<std::optional<int64_t>> move_to_role_folder(AppState& state, int64_t message_id, const std::string& role,
                                                   int64_t base_time, std::optional<int64_t> viewed_folder_id) {
  int64_t folder_id = 0;
  {
    auto db = state.db.lock();
    LP_ASSIGN(auto location, existing_location(*db, message_id, viewed_folder_id));
    LP_ASSIGN(auto folder, find_folder_by_role(*db, location.account_id, role));
    if (!folder && role == "archive") {
      LP_ASSIGN(auto all_mail, all_mail_path(*db, location.account_id));
      if (all_mail) return archive_into_all_mail(*db, location, message_id, *all_mail, base_time);
    }
    if (!folder) return error("This account has no " + role + " folder.");
    folder_id = folder->id;
  }
  return move_message(state, message_id, folder_id, base_time, viewed_folder_id);
}

Result<std::optional<int64_t>> delete_message(AppState& state, int64_t message_id, int64_t base_time,
                                              std::optional<int64_t> viewed_folder_id) {
  MessageLocationWithRole location;
  {
    auto db = state.db.lock();
    LP_ASSIGN(location, existing_location(*db, message_id, viewed_folder_id));
  }
  if (location.role != "trash") return move_to_role_folder(state, message_id, "trash", base_time, viewed_folder_id);

  // A trash placement without a UID is a move into the trash that the server has not confirmed;
  // deleting the row now would let that move, or the next sync of the trash, bring it back.
  if (!location.uid) return error(kStillBeingMoved);
  auto db = state.db.lock();
  // Only the trash placement goes; a message still filed elsewhere (a label) keeps its row.
  LP_TRY(db->execute("DELETE FROM message_folders WHERE message_id = ?1 AND folder_id = ?2", message_id,
                     location.folder_id));
  LP_TRY(
      db->execute("DELETE FROM messages WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM message_folders WHERE "
                  "message_id = ?1)",
                  message_id));
  LP_TRY(queue_pending_op(*db, location.account_id, ExpungeOp{location.path, *location.uid}, base_time));
  return std::optional<int64_t>{};
}

Result<bool> undo_move(AppState& state, int64_t op_id) {
  auto db = state.db.lock();
  LP_ASSIGN(auto row, pending_op_by_id(*db, op_id));
  const MoveOp* move = row ? std::get_if<MoveOp>(&row->op) : nullptr;
  if (!move) return false;
  // A move the replay has claimed may already be on the server: too late to take it back here.
  LP_ASSIGN(int64_t deleted, db->execute("DELETE FROM pending_ops WHERE id = ?1 AND in_flight = 0", op_id));
  if (deleted == 0) return false;
  LP_TRY(restore_placement(*db, move->message_id, move->src_folder_id, move->uid, move->dst_path));
  return true;
}

std::vector<int64_t> accounts_of_messages(const db::DbHandle& handle, const std::vector<int64_t>& message_ids) {
  std::set<int64_t> accounts;
  auto db = handle.lock();
  for (int64_t id : message_ids)
    if (auto account_id = account_id_of_message(*db, id)) accounts.insert(*account_id);
  return {accounts.begin(), accounts.end()};
}

Result<std::vector<int64_t>> move_messages(App& app, AppState& state, const std::vector<int64_t>& ids,
                                           std::optional<int64_t> folder_id, const std::optional<std::string>& role,
                                           std::optional<int64_t> viewed_folder_id) {
  return act_on_each(app, state, ids, [&](int64_t id) -> Result<std::optional<int64_t>> {
    if (folder_id) return move_message(state, id, *folder_id, unix_now(), viewed_folder_id);
    if (role) return move_to_role_folder(state, id, *role, unix_now(), viewed_folder_id);
    return error("No destination folder given.");
  });
}

Result<std::vector<int64_t>> delete_messages(App& app, AppState& state, const std::vector<int64_t>& ids,
                                             std::optional<int64_t> viewed_folder_id) {
  return act_on_each(app, state, ids,
                     [&](int64_t id) { return delete_message(state, id, unix_now(), viewed_folder_id); });
}

Result<std::vector<int64_t>> sweep(App& app, AppState& state, int64_t message_id,
                                   std::optional<int64_t> viewed_folder_id) {
  std::vector<int64_t> candidates;
  {
    auto db = state.db.lock();
    LP_ASSIGN(candidates, find_sweep_candidates(*db, message_id, viewed_folder_id));
  }
  return delete_messages(app, state, candidates, viewed_folder_id);
}

Result<uint32_t> undo_moves(App& app, AppState& state, const std::vector<int64_t>& ops) {
  uint32_t taken_back = 0;
  for (int64_t op_id : ops) {
    auto outcome = undo_move(state, op_id);
    if (!outcome) {
      // Moves already taken back are shown before the failure is reported.
      if (taken_back > 0) (void)app.emit("mail-changed", 0);
      return std::move(outcome).take_error();
    }
    if (*outcome) ++taken_back;
  }
  (void)app.emit("mail-changed", 0);
  return taken_back;
}

}  // namespace larkpost::store
