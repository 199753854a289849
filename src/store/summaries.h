#pragma once
// The one record every message list describes a message with, and the shared query behind it:
// folder pages, pinned messages, threads, search results and the message detail all start from
// `kSummaryQuery` and read its rows with `read_message_summary_row`.
#include "db/connection.h"
#include "ipc/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::store {

// Callers append a WHERE clause (and an ORDER BY where they sort); the aliases m, mf, f and a
// name the message, its placement, the placement's folder and the message's account.
inline constexpr std::string_view kSummaryQuery =
    "SELECT m.id, m.account_id, f.id, f.name, a.address, m.from_name, m.from_address, m.to_list, m.subject,\n"
    "m.preview, m.date, m.unread, m.flagged, m.pinned, m.focused, m.has_attachment, m.categories, m.snoozed_until, "
    "m.auth\n"
    "FROM messages m JOIN message_folders mf ON mf.message_id = m.id\n"
    "JOIN folders f ON f.id = mf.folder_id JOIN accounts a ON a.id = m.account_id";

// The page's combined inbox: every inbox folder of every account.
inline constexpr int64_t kAllInboxes = -1;

// The most rows one page call answers, whatever limit the page asks for.
inline constexpr uint32_t kMaxPageSize = 500;

// Every column but `snoozed_until` and `auth` must be non-NULL and of its type, else the row fails.
Result<ipc::MessageSummary> read_message_summary_row(const db::Statement& row);

// Steps the prepared statement to its end; the first failing row or step is the result.
Result<std::vector<ipc::MessageSummary>> collect_message_summaries(db::Statement& stmt);

// The index a page walks: every placement, or the placements of focused (or other) mail, or of
// flagged mail.
enum class PageIndex { kPlacements, kFocused, kFlagged };

// The placements (message id, date, folder id) of a page over `folders` folders, newest first;
// the page's rows are then read for those placements only. ?1 focused (read unless `index` is
// every placement's), ?2 limit, ?3 offset, ?4 now, ?5 only, and the folders' ids from ?6 on.
// Unless `hiding`, the folders are known to hold no snoozed mail and no server copy of a local
// draft, and the statement does not look for them.
std::string message_page_statement(PageIndex index, size_t folders, bool hiding);

// One page of a folder (or of every inbox under -1), newest placement first. `only` is null,
// "unread" or "flagged"; any other text lists nothing.
Result<std::vector<ipc::MessageSummary>> query_message_page(db::Connection& conn, int64_t folder_id,
                                                            std::optional<bool> focused,
                                                            const std::optional<std::string>& only, uint32_t limit,
                                                            uint32_t offset, int64_t now);

// The pinned messages of a folder, in ascending message id; no snooze, draft or limit applies.
Result<std::vector<ipc::MessageSummary>> query_pinned_messages(db::Connection& conn, int64_t folder_id,
                                                               std::optional<bool> focused);

}  // namespace larkpost::store
