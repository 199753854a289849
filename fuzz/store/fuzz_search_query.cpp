// The search box's grammar on arbitrary text. Whatever is typed, the full-text expression it
// builds must be one the engine accepts: it runs against the program's own index, and
// any failure to prepare or run it is a finding.
#include "db/schema.h"
#include "store/search.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

sqlite3* index_database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    if (sqlite3_open(":memory:", &opened) != SQLITE_OK) __builtin_trap();
    // The first schema script makes the index as the program has it.
    const std::string schema = larkpost::db::schema_script(1) +
                               "INSERT INTO search_index VALUES ('Quarterly report', 'ann@example.org', "
                               "'bob@example.net', 'numbers');";
    if (sqlite3_exec(opened, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) __builtin_trap();
    return opened;
  }();
  return db;
}

void check_accepted(const std::string& expression) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(index_database(), "SELECT rowid FROM search_index WHERE search_index MATCH ?1", -1, &stmt,
                         nullptr) != SQLITE_OK)
    __builtin_trap();
  sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) __builtin_trap();
  sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = larkpost::store::parse_search_query(text);
  if (parsed.fts_query) check_accepted(*parsed.fts_query);
  return 0;
}
