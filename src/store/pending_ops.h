#pragma once
// Server work queued by local changes (moves, deletions, flags, marking read, drafts), and the
// look-ups that say where a stored message lives on its server. Every function here expects the
// caller to hold the database lock; none starts a transaction or emits events.
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkpost::store {

// One record per kind of queued work; the stored payload holds exactly these fields. A move keeps
// `message_id` and `src_folder_id` for its undo only.
// An operation that names a UID also records its folder's UIDVALIDITY when queued (none for a
// folder never selected, and in rows stored before it was recorded): a UID means nothing once the
// folder's UIDVALIDITY changed.
struct MoveOp {
  int64_t message_id = 0;
  int64_t src_folder_id = 0;
  std::string src_path;
  uint32_t uid = 0;
  std::string dst_path;
  std::optional<uint32_t> uid_validity{};
  bool operator==(const MoveOp&) const = default;
};

struct FlagOp {
  std::string src_path;
  uint32_t uid = 0;
  std::string flag;  // an IMAP flag such as "\Seen"
  bool on = false;
  std::optional<uint32_t> uid_validity{};
  bool operator==(const FlagOp&) const = default;
};

struct ExpungeOp {
  std::string src_path;
  uint32_t uid = 0;
  std::optional<uint32_t> uid_validity{};
  bool operator==(const ExpungeOp&) const = default;
};

struct MarkReadOp {
  std::string src_path;
  bool operator==(const MarkReadOp&) const = default;
};

struct DraftUploadOp {
  int64_t draft_id = 0;
  bool operator==(const DraftUploadOp&) const = default;
};

struct DraftDeleteOp {
  std::string message_id_header;  // without angle brackets
  std::string dst_path;
  bool operator==(const DraftDeleteOp&) const = default;
};

// A row whose kind this program does not know (kinds compare exactly, letter case included);
// replaying it does nothing, so its payload is not kept.
struct OtherOp {
  std::string kind;
  bool operator==(const OtherOp&) const = default;
};

using PendingOperation = std::variant<MoveOp, FlagOp, ExpungeOp, MarkReadOp, DraftUploadOp, DraftDeleteOp, OtherOp>;

// The stored form: the kind text and the payload as compact JSON with its keys in byte order.
struct EncodedPendingOp {
  std::string kind;
  std::string payload;
  bool operator==(const EncodedPendingOp&) const = default;
};

EncodedPendingOp encode_pending_op(const PendingOperation& op);

// Never fails: a payload that is not valid JSON, a missing key or a value of another JSON type
// reads as the field's default (empty text, 0, false); a UID or id that does not fit reads as 0.
PendingOperation decode_pending_op(std::string_view kind, std::string_view payload);

struct PendingOp {
  int64_t id = 0;
  PendingOperation op;
  int64_t attempts = 0;
};

// A placement of a message that the server knows by its UID.
struct MessageLocation {
  int64_t account_id = 0;
  std::string path;
  uint32_t uid = 0;
};

// Any placement of a message; `uid` is empty while a local move waits for the server.
struct MessageLocationWithRole {
  int64_t account_id = 0;
  int64_t folder_id = 0;
  std::string path;
  std::string role;
  std::optional<uint32_t> uid;
};

struct FolderAccountAndPath {
  int64_t account_id = 0;
  std::string path;
};

// False when the operation's UID belongs to an earlier UIDVALIDITY of its folder than `current`,
// so it must not act on whichever message holds that UID now. An operation that recorded none
// matches.
bool matches_uid_validity(const PendingOperation& op, std::optional<uint32_t> current);

// Answers the new row's id. A move, flag or expunge without a UIDVALIDITY gets its source
// folder's stored one.
Result<int64_t> queue_pending_op(db::Connection& conn, int64_t account_id, const PendingOperation& op,
                                 int64_t not_before);

// The account's rows due at `now` (not_before <= now), oldest first.
Result<std::vector<PendingOp>> due_pending_ops(db::Connection& conn, int64_t account_id, int64_t now);

Result<std::optional<PendingOp>> pending_op_by_id(db::Connection& conn, int64_t id);

// An operation the replay has taken on. `resumed` says an earlier replay had claimed it too and
// never heard how it ended, so part of it may already have reached the server.
struct ClaimedOp {
  PendingOp row;
  bool resumed = false;
};

// Reads the row and marks it in flight in one transaction, before anything is sent for it; none
// when the row is gone (taken back, replaced, its account removed). A row in flight is never
// taken back by an undo.
Result<std::optional<ClaimedOp>> claim_pending_op(db::Connection& conn, int64_t id);

// The outcome of a replayed operation: done deletes the row; a failure counts an attempt and
// keeps its text, or deletes the row once it has used its last attempt. Answers whether the
// failure dropped the row. A row that vanished meanwhile is not an error.
Status finish_pending_op(db::Connection& conn, int64_t id);
Result<bool> fail_pending_op(db::Connection& conn, const PendingOp& op, const std::string& failure,
                             int64_t max_attempts);

Result<std::optional<MessageLocation>> message_location(db::Connection& conn, int64_t message_id);

// A message filed in several folders (labels) answers its placement in `preferred_folder_id` when
// it has one there, else whichever placement comes first.
Result<std::optional<MessageLocationWithRole>> message_location_with_role(
    db::Connection& conn, int64_t message_id, std::optional<int64_t> preferred_folder_id = std::nullopt);

// A folder id that no row has is the error "Query returned no rows".
Result<FolderAccountAndPath> folder_account_and_path(db::Connection& conn, int64_t folder_id);

// The local half of a move and of its undo: the message's placement in `from_folder_id` now points
// at `to_folder_id` with `uid`, and the message is unpinned. A message can lie in several folders
// (labels): only that one placement moves, and when the message already lies in the destination
// the moving placement merges into it (it is dropped) instead of colliding with it.
Status move_message_locally(db::Connection& conn, int64_t message_id, int64_t from_folder_id, int64_t to_folder_id,
                            std::optional<uint32_t> uid);

Result<bool> has_body(db::Connection& conn, int64_t message_id);

// The size the server gave for a stored message; 0 when unknown or when there is no such message.
Result<int64_t> stored_message_size(db::Connection& conn, int64_t message_id);

}  // namespace larkpost::store
