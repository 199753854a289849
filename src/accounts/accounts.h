#pragma once
// The `accounts` rows and the queries every other part of the program reads them through. All
// functions take an open connection; the caller holds the database lock.
#include "db/connection.h"
#include "ipc/records.h"
#include "ipc/server_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::accounts {

struct AccountIdentity {
  std::string address;
  std::string display_name;
  std::string kind;
};

struct StoredAccountSettings {
  std::string address;
  ipc::AccountSettings settings;
};

// Google's own mail servers.
inline constexpr const char* kGoogleImapHost = "imap.gmail.com";
inline constexpr const char* kGoogleImapHostAlternative = "imap.googlemail.com";
inline constexpr const char* kGoogleSmtpHost = "smtp.gmail.com";

// Every account in the user's order (position, then id).
Result<std::vector<ipc::AccountInfo>> query_accounts(db::Connection& conn);

// Stores the arguments unchanged as the last account; answers the new id.
Result<int64_t> insert_account(db::Connection& conn, const std::string& address, const std::string& display_name,
                               const std::string& kind, const ipc::AccountSettings& settings);

Result<AccountIdentity> load_account_identity(db::Connection& conn, int64_t id);

// An unreadable settings text is an error; no defaults are put in its place.
Result<StoredAccountSettings> load_account_settings(db::Connection& conn, int64_t id);

// Whether Google serves the account: a Google sign-in, or an IMAP host that is Google's.
bool uses_google_oauth(const ipc::AccountSettings& settings);

// Puts the listed accounts first, in list order; the others follow in their previous order.
// Either every position changes or none does.
Status reorder_account_positions(db::Connection& conn, const std::vector<int64_t>& ids);

}  // namespace larkpost::accounts
