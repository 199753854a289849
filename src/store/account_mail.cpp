/*
 * Clears an account's messages, either in batches whose returned count shows progress, or all at
 * once together with the account's all-mail path and trusted server setting.
 */
#include "store/account_mail.h"

#include "store/auth_server.h"
#include "store/moves.h"

namespace larkpost::store {

Result<int64_t> delete_account_messages(db::Connection& conn, int64_t account_id, int64_t limit) {
  // The limit sits in a subquery because SQLite takes LIMIT on a DELETE only when built with a
  // special option.
  return conn.execute("DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE account_id = ?1 LIMIT ?2)",
                      account_id, limit);
}

Status delete_account_mail(db::Connection& conn, int64_t account_id) {
  LP_TRY(conn.execute("DELETE FROM messages WHERE account_id = ?1", account_id));
  LP_TRY(set_all_mail_path(conn, account_id, std::nullopt));
  return delete_auth_server(conn, account_id);
}

}  // namespace larkpost::store
