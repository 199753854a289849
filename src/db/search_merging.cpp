#include "db/search_merging.h"

#include <array>
#include <cstdio>
#include <string>

namespace larkpost::db {

Result<bool> merge_search_step(Connection& conn, std::string_view table) {
  const std::string name(table);
  bool merged = false;
  // Unflushed like the sync's own commits: a flush under the lock waits on the disk, over 100 ms
  // when it is busy, and a step a power cut takes back is only done again.
  LP_TRY(in_refetchable_transaction(conn, [&]() -> Status {
    // The command itself counts as one change; each page it writes or deletes adds more.
    const int64_t before = sqlite3_total_changes64(conn.raw());
    LP_TRY(conn.execute("INSERT INTO " + name + " (" + name + ", rank) VALUES ('merge', ?1)", kSearchMergePages));
    merged = sqlite3_total_changes64(conn.raw()) - before >= 2;
    return {};
  }));
  return merged;
}

void merge_search_indexes(const DbHandle& db) {
  for (bool merged = true; merged;) {
    merged = false;
    for (const char* table : kSearchTables) {
      // The sync's writers all come here after each chunk.
      db.wait_while_log_catches_up();
      auto conn = db.lock();
      auto step = merge_search_step(*conn, table);
      if (!step) {
        std::fprintf(stderr, "Merging the search index failed: %s\n", step.error().c_str());
        return;
      }
      merged = merged || *step;
    }
  }
}

}  // namespace larkpost::db
