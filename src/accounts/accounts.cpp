/*
 * Reads and writes the accounts table and turns its rows into the records the rest of the program
 * handles. Server settings travel as one JSON text in the settings column: insert_account writes
 * it and load_account_settings parses it back. The display order lives in the position column,
 * which insert_account extends at the end and reorder_account_positions renumbers from 1.
 */
#include "accounts/accounts.h"

#include "app/missing.h"
#include "core/unicode_text.h"
#include "store/auth_server.h"

namespace larkpost::accounts {

namespace {

// The host as Google's names are compared with: white space stripped, ASCII letters lower-cased.
std::string comparable_host(std::string_view host) {
  std::string out = trim_unicode(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Result<std::vector<ipc::AccountInfo>> query_accounts(db::Connection& conn) {
  LP_ASSIGN(auto accounts, conn.query_all("SELECT id, address, display_name, kind FROM accounts ORDER BY position, id",
                                          [](const db::Row& r) {
                                            return ipc::AccountInfo{r.int64(0), r.text(1), r.text(2), r.text(3), {}};
                                          }));
  // The row callback leaves auth_server empty; it is filled here, after the query has finished,
  // and one failed read fails the whole list.
  for (auto& account : accounts) {
    LP_ASSIGN(account.auth_server, store::read_auth_server(conn, account.id));
  }
  return accounts;
}

Result<int64_t> insert_account(db::Connection& conn, const std::string& address, const std::string& display_name,
                               const std::string& kind, const ipc::AccountSettings& settings) {
  // An empty table has no max(position), so coalesce turns the NULL into 0 and the first account
  // gets 1; with positions 1 and 4 the next one gets 5.
  LP_TRY(
      conn.execute("INSERT INTO accounts (address, display_name, kind, settings, position) "
                   "VALUES (?1, ?2, ?3, ?4, (SELECT coalesce(max(position), 0) + 1 FROM accounts))",
                   address, display_name, kind, ipc::account_settings_to_json(settings)));
  return conn.last_insert_rowid();
}

Result<AccountIdentity> load_account_identity(db::Connection& conn, int64_t id) {
  return conn.query_row(
      "SELECT address, display_name, kind FROM accounts WHERE id = ?1",
      [](const db::Row& r) {
        return AccountIdentity{r.text(0), r.text(1), r.text(2)};
      },
      id);
}

Result<StoredAccountSettings> load_account_settings(db::Connection& conn, int64_t id) {
  LP_ASSIGN(auto row, conn.query_row(
                          "SELECT address, settings FROM accounts WHERE id = ?1",
                          [](const db::Row& r) { return std::pair(r.text(0), r.text(1)); }, id));
  LP_ASSIGN(auto settings, ipc::read_account_settings(row.second));
  return StoredAccountSettings{std::move(row.first), std::move(settings)};
}

bool uses_google_oauth(const ipc::AccountSettings& settings) {
  if (settings.oauth) return true;
  if (!settings.imap) return false;
  // Without a Google sign-in the host decides, so " IMAP.Gmail.com " counts the same as
  // "imap.gmail.com".
  std::string host = comparable_host(settings.imap->host);
  return host == kGoogleImapHost || host == kGoogleImapHostAlternative;
}

Status reorder_account_positions(db::Connection& conn, const std::vector<int64_t>& ids) {
  return db::in_transaction(conn, [&]() -> Status {
    // Shifting every row by the list's length frees the positions from 1 up for the listed ids.
    // With accounts 5, 3, 7 at 1, 2, 3 and the list {7, 3}, the shift gives 3, 4, 5; then 7 takes
    // 1 and 3 takes 2, which leaves 5 last at 3.
    LP_TRY(conn.execute("UPDATE accounts SET position = position + ?1", static_cast<int64_t>(ids.size())));
    int64_t position = 0;
    for (int64_t id : ids) {
      LP_ASSIGN(int64_t changed, conn.execute("UPDATE accounts SET position = ?1 WHERE id = ?2", ++position, id));
      // An id of no account would leave the order half applied: the whole reordering is refused.
      if (changed == 0) return gone(kAccountGone);
    }
    return {};
  });
}

}  // namespace larkpost::accounts
