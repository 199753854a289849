/*
 * Reads, writes and deletes rows of the settings table, one text value per key; the on/off check
 * is built on the plain read.
 */
#include "db/settings.h"

namespace larkpost::db {

Result<std::optional<std::string>> read_setting(Connection& conn, const std::string& key) {
  return conn.query_optional(
      "SELECT value FROM settings WHERE key = ?1", [](const Row& r) { return r.text(0); }, key);
}

Status write_setting(Connection& conn, const std::string& key, const std::string& value) {
  // Writing a key a second time replaces its value, so a key has one row at most.
  LP_TRY(conn.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value", key,
      value));
  return {};
}

Result<bool> delete_setting(Connection& conn, const std::string& key) {
  LP_ASSIGN(int64_t deleted, conn.execute("DELETE FROM settings WHERE key = ?1", key));
  return deleted > 0;
}

bool setting_is_on(Connection& conn, const std::string& key) {
  auto value = read_setting(conn, key);
  return !(value && *value && **value == "off");
}

}  // namespace larkpost::db
