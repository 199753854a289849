#pragma once
#include "db/connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace larkpost::db {

inline constexpr int64_t kSchemaVersion = 9;

// The script that brings a database from version v - 1 to v (1 <= v <= 9).
const std::string& schema_script(int v);

// The value of a pragma that answers one integer, such as "user_version".
Result<int64_t> query_single_integer(Connection& conn, const std::string& pragma);

// Brings an open, keyed database to the newest version, one committed transaction per version,
// so a failure leaves it at the last version that succeeded. A newer database is left alone.
Status migrate_schema(Connection& conn);

// Test seam: the same migration with other scripts (index 0 holds version 1's).
Status migrate_schema_with(Connection& conn, const std::vector<std::string>& scripts);

}  // namespace larkpost::db
