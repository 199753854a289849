#pragma once
// The account's trusted sender-check server: the setting auth_server_<account id>.
#include "db/connection.h"

#include <cstdint>
#include <string>

namespace larkpost::parse {

// The authserv-id that Google's receiving servers write into Authentication-Results.
inline constexpr const char* kGoogleAuthServer = "mx.google.com";

// How often a server must appear before its checks are trusted.
inline constexpr int64_t kAuthServerMinimumMessages = 50;
inline constexpr int64_t kAuthServerMinimumPercent = 80;

std::string auth_server_key(int64_t account_id);

// Chooses the server (Google's for a Google account, else the one that wrote at least 50 and 80 %
// of the account's examined messages) and stores or deletes the setting. Answers whether the
// setting changed. The caller holds the database lock and knows whether the account is served
// by Google (uses_google_oauth of its settings).
Result<bool> update_auth_server(db::Connection& conn, int64_t account_id, bool google_account);

}  // namespace larkpost::parse
