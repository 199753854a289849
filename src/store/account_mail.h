#pragma once
// What the account removal asks of the mail store. The caller holds the database lock.
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>

namespace larkpost::store {

// Deletes at most `limit` of the account's messages; answers how many went.
Result<int64_t> delete_account_messages(db::Connection& conn, int64_t account_id, int64_t limit);

// The account's mail that its row's cascades would not take: every message left and the
// auth_server_<id> setting. Folders, threads and pending operations go with the account row.
Status delete_account_mail(db::Connection& conn, int64_t account_id);

}  // namespace larkpost::store
