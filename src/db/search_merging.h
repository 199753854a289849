#pragma once
// The full-text tables' segments are merged in small steps of their own, never inside the commit
// that wrote them. A full-text table writes what a transaction put in as a new segment and, left
// to itself, merges segments in the same commit: on a large mailbox a chunk of bodies then held
// the lock for up to 80 ms while an old level was merged. Here that merging is switched off in the
// file (every writer of it, older builds too, then leaves it to the steps), and whoever writes
// much (the sync, after each chunk and when it goes idle) runs the steps, each in a short hold of
// its own. A table that is never stepped still merges a level once it fills up (SQLite's own
// safety net at 16 segments), so searching never slows down without end.
#include "db/connection.h"
#include "db/db_handle.h"

#include <array>
#include <string_view>

namespace larkpost::db {

// Output pages (of about 4 KB) one step writes at most: a few milliseconds of work.
inline constexpr int kSearchMergePages = 16;
inline constexpr std::array<const char*, 2> kSearchTables = {"search_index", "search_index_by_date"};

// One step: up to kSearchMergePages pages of merging on the table when it has a level of four or
// more segments (or a merge under way). Answers whether there was any; run it outside a
// transaction.
Result<bool> merge_search_step(Connection& conn, std::string_view table);

// Steps, each holding the lock alone, one table at a time, until no table has a level to merge;
// before each, waits while a long log is caught up (DbHandle::wait_while_log_catches_up). A
// failing step is reported on stderr and ends the steps: merging is tidying, the next writer's
// steps try again.
void merge_search_indexes(const DbHandle& db);

}  // namespace larkpost::db
