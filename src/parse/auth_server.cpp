#include "parse/auth_server.h"

#include "db/settings.h"

#include <optional>

namespace larkpost::parse {
namespace {

struct Candidate {
  std::string server;
  int64_t messages = 0;
};

Result<std::optional<std::string>> most_trusted_server(db::Connection& conn, int64_t account_id) {
  LP_ASSIGN(int64_t total, conn.query_row("SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND auth IS NOT NULL",
                                          [](const db::Row& r) { return r.int64(0); }, account_id));
  LP_ASSIGN(auto candidate,
            conn.query_optional(
                "SELECT CASE WHEN instr(auth, ';') > 0 THEN substr(auth, 4, instr(auth, ';') - 4) ELSE substr(auth, 4) END "
                "AS server, COUNT(*) AS n FROM messages "
                "WHERE account_id = ?1 AND substr(auth, 1, 3) = 'id=' GROUP BY server ORDER BY n DESC",
                [](const db::Row& r) { return Candidate{r.text(0), r.int64(1)}; }, account_id));
  if (!candidate) return std::optional<std::string>{};
  if (candidate->messages >= kAuthServerMinimumMessages &&
      candidate->messages * 100 >= total * kAuthServerMinimumPercent) {
    return std::optional<std::string>(candidate->server);
  }
  return std::optional<std::string>{};
}

}  // namespace

std::string auth_server_key(int64_t account_id) { return "auth_server_" + std::to_string(account_id); }

Result<bool> update_auth_server(db::Connection& conn, int64_t account_id, bool google_account) {
  std::optional<std::string> chosen;
  if (google_account) {
    chosen = kGoogleAuthServer;
  } else {
    LP_ASSIGN(chosen, most_trusted_server(conn, account_id));
  }
  const std::string key = auth_server_key(account_id);
  LP_ASSIGN(auto stored, db::read_setting(conn, key));
  if (!chosen) {
    if (!stored) return false;
    LP_TRY(conn.execute("DELETE FROM settings WHERE key = ?1", key));
    return true;
  }
  if (stored && *stored == *chosen) return false;
  LP_TRY(db::write_setting(conn, key, *chosen));
  return true;
}

}  // namespace larkpost::parse
