/*
 * Keeps one server name per account in a setting whose key is built from the account id. A Google
 * account gets a constant name; for others the counts in sender_check_counts are handed to
 * parse::trusted_auth_server, which may choose none. update_auth_server compares before it writes,
 * so an unchanged choice costs no write and answers false.
 */
#include "store/auth_server.h"

#include "db/settings.h"
#include "parse/auth_server.h"

namespace larkpost::store {
namespace {

// From the counts the schema keeps beside the messages (sender_check_counts).
Result<std::optional<std::string>> most_trusted_server(db::Connection& conn, int64_t account_id) {
  // This sum includes rows with named = 0, which the next query leaves out. COALESCE turns the
  // NULL sum of an account without rows into 0.
  LP_ASSIGN(int64_t examined, conn.query_row(
                                  "SELECT COALESCE(SUM(messages), 0) FROM sender_check_counts WHERE account_id = ?1",
                                  [](const db::Row& r) { return r.int64(0); }, account_id));
  LP_ASSIGN(auto most_frequent,
            conn.query_optional(
                "SELECT server, messages FROM sender_check_counts WHERE account_id = ?1 AND named = 1 "
                "ORDER BY messages DESC LIMIT 1",
                [](const db::Row& r) {
                  return parse::AuthServerCount{r.text(0), r.int64(1)};
                },
                account_id));
  return parse::trusted_auth_server(examined, most_frequent);
}

}  // namespace

std::string auth_server_key(int64_t account_id) { return "auth_server_" + std::to_string(account_id); }

Result<std::optional<std::string>> read_auth_server(db::Connection& conn, int64_t account_id) {
  return db::read_setting(conn, auth_server_key(account_id));
}

Result<bool> update_auth_server(db::Connection& conn, int64_t account_id, bool google_account) {
  std::optional<std::string> chosen;
  if (google_account) {
    chosen = parse::kGoogleAuthServer;
  } else {
    LP_ASSIGN(chosen, most_trusted_server(conn, account_id));
  }
  const std::string key = auth_server_key(account_id);
  // No choice also removes an earlier one, so a server that stopped qualifying does not stay
  // stored.
  if (!chosen) return db::delete_setting(conn, key);
  LP_ASSIGN(auto stored, db::read_setting(conn, key));
  if (stored && *stored == *chosen) return false;
  LP_TRY(db::write_setting(conn, key, *chosen));
  return true;
}

Status delete_auth_server(db::Connection& conn, int64_t account_id) {
  LP_TRY(db::delete_setting(conn, auth_server_key(account_id)));
  return {};
}

}  // namespace larkpost::store
