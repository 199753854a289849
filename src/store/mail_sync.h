#pragma once
// What the mail sync writes and reads of the store: folders as the server lists them, fetched
// messages and their placements, flags, vanished and reclaimed mail, and bodies. Every function
// expects the caller to hold the database lock; only store_bodies opens a transaction of its own.
#include "core/result.h"
#include "db/connection.h"
#include "parse/headers.h"
#include "parse/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace larkpost::store {

using UidSet = std::unordered_set<uint32_t>;

// ---- Folders ----

// Creates the folder (a favourite when it is the inbox) or renames and re-roles the stored one,
// keeping its favourite mark and UIDVALIDITY. Answers its id.
Result<int64_t> upsert_folder(db::Connection& conn, int64_t account_id, std::string_view path, std::string_view name,
                              std::string_view role);

// Deletes every other folder of the account with all the mail placed in it.
Status remove_vanished_folders(db::Connection& conn, int64_t account_id, const std::vector<int64_t>& keep);

Result<std::optional<uint32_t>> folder_uid_validity(db::Connection& conn, int64_t folder_id);
Status set_folder_uid_validity(db::Connection& conn, int64_t folder_id, std::optional<uint32_t> uid_validity);

// Deletes every message placed in the folder, whole.
Status clear_folder_messages(db::Connection& conn, int64_t folder_id);

// A placement's UID with its message's read and flagged marks.
struct StoredUid {
  uint32_t uid = 0;
  bool unread = true;
  bool flagged = false;
};
// One page of the folder's placements that have a UID: at most `limit` of them, those above
// `after` in UID order, appended to `into` in that order. Answers where the next page starts,
// none once the folder has no more.
Result<std::optional<int64_t>> folder_uids(db::Connection& conn, int64_t folder_id, int64_t after, int64_t limit,
                                           std::vector<StoredUid>& into);

// A number that moves whenever a placement is added, removed or given another UID or folder, or a
// message's read or flagged mark is written, whoever writes it: while it stands still, what
// folder_uids read is what the store holds. It belongs to the connection and starts again with it.
Result<int64_t> placement_generation(db::Connection& conn);

// The folder's UIDs that queued moves and expunges still name, so the sync neither downloads them
// again nor counts them as vanished. Operations of an earlier UIDVALIDITY name nothing.
Result<UidSet> uids_with_pending_ops(db::Connection& conn, int64_t account_id, std::string_view path,
                                     std::optional<uint32_t> uid_validity);

// Drops, as done, the account's queued operations on the folder's UIDs from before its UIDVALIDITY
// became `current`.
Status drop_stale_pending_ops(db::Connection& conn, int64_t account_id, std::string_view path,
                              std::optional<uint32_t> current);

// ---- Fetched messages ----

struct FetchedMessage {
  uint32_t uid = 0;
  parse::FetchedHeaders headers;  // `focused` already holds the value to store
  int64_t account_id = 0;
  int64_t folder_id = 0;
  int64_t arrival = 0;  // INTERNALDATE; 0 when missing
  uint32_t size = 0;
  bool unread = true;
  bool flagged = false;
};

// The key that groups a conversation: the first References id, else the first In-Reply-To id,
// else the message's own id; none without any.
std::optional<std::string> thread_key_of(const parse::FetchedHeaders& headers);

// Stores the message row, its contact use (focused mail only), its placement and its search
// text; the caller's transaction undoes all of it on failure. Answers the new message id.
Result<int64_t> store_fetched_message(db::Connection& conn, const FetchedMessage& message);
// Stores a chunk of new messages of one folder: each one either gives its UID to a placement that
// waits for its server copy (a message moved here locally, found by its Message-ID) or is stored
// as by store_fetched_message. Answers, in the chunk's order, each stored message's new id, none
// for a reclaimed one. Run it inside a transaction.
Result<std::vector<std::optional<int64_t>>> store_fetched_chunk(db::Connection& conn,
                                                                const std::vector<FetchedMessage>& messages);

// Server mail is committed without a flush (see db::in_refetchable_transaction).
using db::in_refetchable_transaction;

// Deletes the messages placed in the folder at these UIDs, whole.
Status delete_message_at_uid(db::Connection& conn, int64_t folder_id, const std::vector<uint32_t>& uids);

// Sets unread and flagged of the message at the UID; answers whether a row changed.
Result<bool> update_flags_at_uid(db::Connection& conn, int64_t folder_id, uint32_t uid, bool unread, bool flagged);

// Deletes the folder's placements still waiting for their server copy, except the messages a
// queued move still names: their move reached the server, but no copy there carried their id.
Status settle_moved_messages(db::Connection& conn, int64_t account_id, int64_t folder_id);

// A stored message at its UID in one folder.
struct PlacedMessage {
  int64_t message_id = 0;
  std::string path;
  uint32_t uid = 0;
};

// ---- Sender checks of stored mail ----

// The account's messages whose headers were never examined (auth NULL), newest first, one row per
// placement with a UID.
Result<std::vector<PlacedMessage>> messages_missing_auth(db::Connection& conn, int64_t account_id, uint32_t limit);

Status set_message_safety(db::Connection& conn, int64_t message_id, std::string_view auth,
                          std::string_view unsubscribe);

// ---- Bodies ----

// The account's newest messages dated at or after `cutoff` that have no body, one row per
// placement with a UID.
Result<std::vector<PlacedMessage>> messages_missing_body(db::Connection& conn, int64_t account_id, uint32_t limit,
                                                         int64_t cutoff);

struct BodyCounts {
  uint32_t with_body = 0;
  uint32_t all = 0;
};
Result<BodyCounts> body_counts(db::Connection& conn, int64_t account_id);

// What storing a body found: the message deleted meanwhile (nothing stored), or stored with its
// first body, or with one that replaces the body it had.
enum class BodyStored { MessageGone, First, Replaced };

// What store_bodies did: for each body up to the first that failed, what storing it found, and that
// failure (none when every body was stored).
struct StoredBodies {
  std::vector<BodyStored> stored;
  Status failure;
};
// Stores each message's body, its attachments, the preview and the body's words, in one refetchable
// transaction for them all: a commit per body made the full-text tables write a segment of their
// own for every message. Each body is still whole or absent: the first that fails is undone alone,
// and the ones before it stay stored. A message deleted meanwhile is passed over.
StoredBodies store_bodies(db::Connection& conn, const std::vector<std::pair<int64_t, const parse::ParsedBody*>>& bodies);

}  // namespace larkpost::store
