#pragma once
// The conversation of one message: the messages of its account that share its thread key.
#include "db/connection.h"
#include "ipc/records.h"

#include <cstdint>
#include <vector>

namespace larkpost::store {

// Oldest first, one record per message. The requested message is always present (with any of its
// placements, Trash included); the rest of the conversation outside Trash, Junk and Drafts. Rows
// with the same date, sender address and subject (several placements or stored copies) are shown
// once, the requested message taking the place of the first such row. No thread key: empty.
Result<std::vector<ipc::MessageSummary>> query_thread(db::Connection& conn, int64_t message_id);

}  // namespace larkpost::store
