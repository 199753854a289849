/*
 * Gives sessions their credentials and failures their wording. account_credentials wraps the login
 * lookup as a callback that takes an account id, and open_account_session uses it to open a
 * session outside the pool. The two failure functions look the account's server up in the database
 * and hand the text back unchanged whenever that lookup comes to nothing.
 */
#include "sync/sessions.h"

#include "accounts/accounts.h"
#include "accounts/credentials.h"

namespace larkpost::sync {

imap::CredentialsProvider account_credentials(App& app) {
  // Holds app by reference, so the provider must not outlive it.
  return [&app](int64_t account_id) -> asio::awaitable<Result<imap::SessionCredentials>> {
    // Named, not a default argument: GCC 12 destroys such a temporary of a co_await expression twice.
    const accounts::TokenSource source;
    LP_CO_ASSIGN(accounts::AccountLogin login, co_await accounts::login_credentials(app, account_id, source));
    co_return imap::SessionCredentials{std::move(login.settings.imap), std::move(login.secret)};
  };
}

std::string account_failure_text(App& app, int64_t account_id, const std::string& failure) {
  auto state = app.state();
  if (!state) return failure;
  auto conn = state->db.lock();
  auto account = accounts::load_account_settings(*conn, account_id);
  if (!account || !account->settings.imap) return failure;
  return imap::server_failure_text(account->settings.imap->host, failure);
}

std::string message_failure_text(App& app, int64_t message_id, const std::string& failure) {
  auto state = app.state();
  if (!state) return failure;
  // The lambda ends its lock before account_failure_text takes the same one again.
  Result<std::optional<int64_t>> account = [&] {
    auto conn = state->db.lock();
    return conn->query_optional(
        "SELECT account_id FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); }, message_id);
  }();
  if (!account || !*account) return failure;
  return account_failure_text(app, **account, failure);
}

asio::awaitable<Result<imap::SessionPtr>> open_account_session(App& app, int64_t account_id) {
  const imap::CredentialsProvider credentials = account_credentials(app);
  co_return co_await imap::open_session(account_id, credentials);
}

}  // namespace larkpost::sync
