#pragma once
#include "db/connection.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace larkpost::db {

inline constexpr int64_t kSchemaVersion = 10;

// The script that brings a database from version v - 1 to v (1 <= v <= 9).
const std::string& schema_script(int v);

// The value of a pragma that answers one integer, such as "user_version".
Result<int64_t> query_single_integer(Connection& conn, const std::string& pragma);

// Told how far a long start-up step has come: `done` of `total` rows.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Brings an open, keyed database to the newest version, one committed transaction per version,
// so a failure leaves it at the last version that succeeded. A newer database is left alone.
// At the newest version, then adds the search order below when it is missing and leaves the
// full-text tables' merging to steps (see search_merging.h).
Status migrate_schema(Connection& conn, const Progress& progress = {});

// Leaves the merging of both full-text tables to the steps of search_merging.h; writes only when a table still
// merges by itself. Kept in the tables' own configuration rows: no schema change.
Status leave_search_merging_to_steps(Connection& conn);

// The search order: a second full-text index whose rowid is the message's key below, so that a
// search walks its hits newest first and stops at its limit instead of sorting every hit. The key
// packs (date, id) so that key order is the order of date, then id. A message whose date or id
// does not fit is left out, and searching then takes the plain way.
inline constexpr int kSearchKeyIdBits = 29;
inline constexpr int64_t kSearchKeyMaxId = (int64_t{1} << kSearchKeyIdBits) - 1;
inline constexpr int64_t kSearchKeyMinDate = -(int64_t{1} << 33);
inline constexpr int64_t kSearchKeyMaxDate = (int64_t{1} << 33) - 1;

constexpr bool fits_search_key(int64_t date, int64_t id) {
  return id >= 0 && id <= kSearchKeyMaxId && date >= kSearchKeyMinDate && date <= kSearchKeyMaxDate;
}
constexpr int64_t search_key(int64_t date, int64_t id) { return date * (kSearchKeyMaxId + 1) + id; }
constexpr int64_t search_key_date(int64_t key) { return key >> kSearchKeyIdBits; }
constexpr int64_t search_key_message(int64_t key) { return key & kSearchKeyMaxId; }

// Creates the search order (filled from `search_index`), its list of words and the pages' order
// of placements by focus and flag when they are missing, in one transaction, telling `progress`
// (when given) how far it has come.
Status add_search_order(Connection& conn, const Progress& progress = {});

// Test seam: the same migration with other scripts (index 0 holds version 1's).
Status migrate_schema_with(Connection& conn, const std::vector<std::string>& scripts);

}  // namespace larkpost::db
