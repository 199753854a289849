#pragma once
// Server work queued by local changes (moves, deletions, flags, marking read, drafts), and the
// look-ups that say where a stored message lives on its server. Every function here expects the
// caller to hold the database lock; none starts a transaction or emits events.
#include "db/connection.h"
#include "core/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::sync {

struct PendingOp {
  int64_t id = 0;
  std::string kind;
  // A stored payload that is not valid JSON reads as null, so every key of it reads as absent.
  nlohmann::json payload;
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

// The payload is stored as compact JSON with its keys in byte order. Answers the new row's id.
Result<int64_t> queue_pending_op(db::Connection& conn, int64_t account_id, std::string_view kind,
                                 const nlohmann::json& payload, int64_t not_before);

// The account's rows due at `now` (not_before <= now), oldest first.
Result<std::vector<PendingOp>> due_pending_ops(db::Connection& conn, int64_t account_id, int64_t now);

Result<std::optional<PendingOp>> pending_op_by_id(db::Connection& conn, int64_t id);

Result<std::optional<MessageLocation>> message_location(db::Connection& conn, int64_t message_id);

Result<std::optional<MessageLocationWithRole>> message_location_with_role(db::Connection& conn, int64_t message_id);

// A folder id that no row has is the error "Query returned no rows".
Result<FolderAccountAndPath> folder_account_and_path(db::Connection& conn, int64_t folder_id);

// The local half of a move and of its undo: the message's placement in `from_folder_id` now points
// at `to_folder_id` with `uid`, and the message is unpinned. A message can lie in several folders
// (labels): only that one placement moves, and when the message already lies in the destination
// the moving placement merges into it (it is dropped) instead of colliding with it.
Status move_message_locally(db::Connection& conn, int64_t message_id, int64_t from_folder_id, int64_t to_folder_id,
                            std::optional<uint32_t> uid);

Result<bool> has_body(db::Connection& conn, int64_t message_id);

// Compact JSON text of a value written by this program; text that is not valid UTF-8 is
// replaced rather than refused, so writing never fails.
std::string compact_json(const nlohmann::json& value);

}  // namespace larkpost::sync
