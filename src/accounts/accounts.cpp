#include "accounts/accounts.h"

namespace larkpost::accounts {

Result<std::vector<AccountInfo>> query_accounts(db::Connection& conn) {
  return conn.query_all(
      "SELECT a.id, a.address, a.display_name, a.kind, (SELECT value FROM settings WHERE key = 'auth_server_' || a.id) "
      "FROM accounts a ORDER BY a.position, a.id",
      [](const db::Row& r) {
        return AccountInfo{r.int64(0), r.text(1), r.text(2), r.text(3), r.opt_text(4)};
      });
}

}  // namespace larkpost::accounts
