#pragma once
// Drafts: one row per message still being written, kept exactly as the composer sent it, and the
// queued server work that keeps a copy of it in the account's Drafts folder. The Message-ID that
// ties a draft to its server copy is fixed when the row is made.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::drafts {

// A save pushes the draft's upload this far ahead, and wakes the account a second after that, so
// a user typing gets one server copy per pause rather than one per save.
inline constexpr int64_t kUploadDelaySeconds = 5;
inline constexpr std::chrono::seconds kUploadWakeDelay{6};

struct DraftRow {
  int64_t account_id = 0;
  std::string content;
  std::optional<std::string> message_id;
};

// The id a draft's server copy may carry, without angle brackets, or none. Server copies are found
// by searching for this id and removed when their header carries it exactly, so an id that the
// search would not carry unchanged (empty once the outer brackets go, or holding white space, a
// control character, a quote, a backslash or an angle bracket) counts as absent: searching for an
// empty text would match every message of the folder.
std::optional<std::string> usable_message_id(std::string_view text);

inline constexpr std::string_view kOtherAccount =
    "This draft belongs to another account. Start a new message to write from this one.";

// The caller holds the database lock.
Result<std::optional<DraftRow>> load_draft(db::Connection& conn, int64_t draft_id);
// Updates the draft's row, or inserts one (with `message_id`) when `id` is none or names no row;
// an existing draft keeps its Message-ID and its account (another account is refused). Answers the
// draft's id.
Result<int64_t> upsert_draft(db::Connection& conn, std::optional<int64_t> id, int64_t account_id,
                             const std::string& content, const std::string& message_id, int64_t now);
// Leaves exactly one upload of the draft queued, due at `not_before`.
Status replace_draft_upload_op(db::Connection& conn, int64_t account_id, int64_t draft_id, int64_t not_before);
// Every draft, the most recently saved first.
Result<std::vector<ipc::StoredDraft>> query_drafts(db::Connection& conn);
// Deletes the draft, its queued upload and the synchronised copies of it, and queues the removal
// of its server copies. Answers the account whose Drafts folder lost local messages, or none.
Result<std::optional<int64_t>> delete_draft_rows(db::Connection& conn, int64_t draft_id);

// Command bodies. Each holds the database lock for its whole body, so saves of one draft are
// stored in the order they are called and none is overtaken by an earlier one.
Result<int64_t> save_draft(App& app, AppState& state, std::optional<int64_t> id, int64_t account_id,
                           const std::string& content, const std::optional<std::string>& message_id);
Result<std::vector<ipc::StoredDraft>> list_drafts(AppState& state);
Status delete_draft(App& app, AppState& state, int64_t id);

}  // namespace larkpost::drafts
