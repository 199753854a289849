#pragma once
// Moves, deletions, undo and sweeping. Every change is made locally at once; the server's share
// is queued as a pending operation. A user's move waits 6 s (its undo window); moves by rules and
// junking pass a base time 6 s in the past, so they are due at once.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/db_handle.h"
#include "store/pending_ops.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::store {

// How long a user's move waits for the server, and so how long it can be taken back.
inline constexpr int64_t kUndoWindowSeconds = 6;
// When the loops of accounts with new user moves are woken: just after the moves fall due.
inline constexpr std::chrono::seconds kMoveWakeDelay{kUndoWindowSeconds + 1};

struct FolderRef {
  int64_t id = 0;
  std::string path;
};

// Shared operations. Each takes the database lock itself: call them without it.
// Each answers the id of the queued "move" operation, or none when nothing was queued. A message
// filed in several folders (labels) is acted on where the user sees it, `viewed_folder_id`, when
// it lies there; otherwise in whichever of its folders comes first.
Result<std::optional<int64_t>> move_message(AppState& state, int64_t message_id, int64_t folder_id, int64_t base_time,
                                            std::optional<int64_t> viewed_folder_id = std::nullopt);
Result<std::optional<int64_t>> move_to_role_folder(AppState& state, int64_t message_id, const std::string& role,
                                                   int64_t base_time,
                                                   std::optional<int64_t> viewed_folder_id = std::nullopt);
// Outside the trash: a move into it. In the trash: deleted for good (none is answered).
Result<std::optional<int64_t>> delete_message(AppState& state, int64_t message_id, int64_t base_time,
                                              std::optional<int64_t> viewed_folder_id = std::nullopt);
// True when a move still waiting for the server was taken back; false when it is gone or already
// being carried out on the server (too late).
Result<bool> undo_move(AppState& state, int64_t op_id);
// A move the server kept refusing, given up: the message goes back to where the server still has
// it, so no copy without a UID waits in the destination for a server copy that never comes. When
// the message has no such placement any more (moved on, or gone), nothing changes. The caller
// holds the database lock.
Status take_back_dropped_move(db::Connection& conn, const MoveOp& move);
// The accounts of the messages, ascending, each once; messages without a placement are skipped.
std::vector<int64_t> accounts_of_messages(const db::DbHandle& db, const std::vector<int64_t>& message_ids);

// The server path of the account's all-mail mailbox (`\All`), kept out of the folder list and the
// sync but the place archived mail goes on an account without an archive folder (Gmail's layout,
// where it only takes the Inbox label off). The caller holds the database lock.
Result<std::optional<std::string>> all_mail_path(db::Connection& conn, int64_t account_id);
// Sets it, or forgets it when the server lists none.
Status set_all_mail_path(db::Connection& conn, int64_t account_id, const std::optional<std::string>& path);
// A message that a completed move took out of every folder this program mirrors (archived into
// the all-mail mailbox) is deleted; any other message stays. The caller holds the database lock.
Status forget_unplaced_message(db::Connection& conn, int64_t message_id);

// The caller holds the database lock.
Result<std::optional<FolderRef>> find_folder_by_role(db::Connection& conn, int64_t account_id, const std::string& role);
// The account's first folder whose name is `name` (ignoring ASCII case) or whose role is its lower case.
Result<std::optional<int64_t>> find_folder_by_name_or_role(db::Connection& conn, int64_t account_id,
                                                           const std::string& name);
Result<std::string> message_sender_address(db::Connection& conn, int64_t message_id);

struct MessageSender {
  int64_t message_id = 0;
  std::string address;
};
// INBOX mail of every account whose sender address may contain `text`, ascending by id: every
// address containing it with ASCII letters compared ignoring case, and every address holding
// anything beyond printable ASCII (where lower-casing could differ), so callers test exactly.
Result<std::vector<MessageSender>> inbox_senders_containing(db::Connection& conn, std::string_view text);
// Every message of the given message's folder (the viewed one, when the message lies there) sent
// from exactly its sender address, itself included.
Result<std::vector<int64_t>> find_sweep_candidates(db::Connection& conn, int64_t message_id,
                                                   std::optional<int64_t> viewed_folder_id = std::nullopt);

// Command bodies.
Result<std::vector<int64_t>> move_messages(App& app, AppState& state, const std::vector<int64_t>& ids,
                                           std::optional<int64_t> folder_id, const std::optional<std::string>& role,
                                           std::optional<int64_t> viewed_folder_id);
Result<std::vector<int64_t>> delete_messages(App& app, AppState& state, const std::vector<int64_t>& ids,
                                             std::optional<int64_t> viewed_folder_id);
Result<uint32_t> undo_moves(App& app, AppState& state, const std::vector<int64_t>& ops);
Result<std::vector<int64_t>> sweep(App& app, AppState& state, int64_t message_id,
                                   std::optional<int64_t> viewed_folder_id);

}  // namespace larkpost::store
