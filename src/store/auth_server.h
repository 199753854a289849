#pragma once
// The account's trusted sender-check server, kept in the setting auth_server_<account id>: chosen
// from the account's stored mail, read by the message detail and the account list, and removed
// with the account. The caller holds the database lock.
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace larkpost::store {

std::string auth_server_key(int64_t account_id);

Result<std::optional<std::string>> read_auth_server(db::Connection& conn, int64_t account_id);

// Chooses the server (Google's for a Google account, else the one that wrote at least 50 and 80 %
// of the account's examined messages) and stores or deletes the setting. Answers whether the
// setting changed. The caller knows whether the account is served by Google (uses_google_oauth of
// its settings).
Result<bool> update_auth_server(db::Connection& conn, int64_t account_id, bool google_account);

Status delete_auth_server(db::Connection& conn, int64_t account_id);

}  // namespace larkpost::store
