/*
 * Turns an account id into what a login needs: address, settings and either a password or an
 * access token. The settings come from the database and the secret from the keyring; for an OAuth
 * account that secret is the refresh token. A token held by the account's worker is tried first,
 * and a renewed one is handed to that worker for later logins.
 */
#include "accounts/credentials.h"

#include "accounts/accounts.h"
#include "accounts/secrets.h"
#include "app/sync_workers.h"
#include "oauth/token_requests.h"

#include <limits>
#include <optional>

namespace larkpost::accounts {

int64_t token_expiry(int64_t now, int64_t expires_in) {
  int64_t expiry = 0;
  if (!__builtin_add_overflow(now, expires_in, &expiry)) return expiry;
  // A sum overflows only when both operands have the same sign, so the sign of `expires_in` tells
  // which end was passed: now 100 plus the largest int64_t gives the maximum.
  return expires_in > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

void cache_access_token(AppState& state, int64_t account_id, std::string token, int64_t expires_at) {
  account_worker(state, account_id)->set_access_token(larkpost::AccessToken{std::move(token), expires_at});
}

asio::awaitable<Result<AccountLogin>> login_credentials(App& app, int64_t account_id, const TokenSource& source) {
  auto state = app.state();
  if (!state) co_return error("Larkpost is still starting.");
  std::optional<StoredAccountSettings> stored;
  {
    // The guard ends with this block, before the first co_await, so the database is not held
    // locked during the keyring and network waits.
    auto conn = state->db.lock();
    auto loaded = load_account_settings(*conn, account_id);
    if (!loaded) co_return std::move(loaded).take_error();
    stored = std::move(*loaded);
  }
  auto secret = co_await load_account_secret(app.runtime(), app.keyring(), stored->address);
  if (!secret) co_return std::move(secret).take_error();
  if (!stored->settings.oauth)
    co_return AccountLogin{std::move(stored->address), std::move(stored->settings), Password{std::move(*secret)}};

  std::optional<std::string> cached;
  if (auto worker = find_account_worker(*state, account_id)) {
    auto token = worker->access_token();
    // With now 1000 and the margin of 60, a token expiring at 1060 is renewed and one expiring at
    // 1061 is used.
    if (token && token->expires_at > token_expiry(source.now(), kTokenMargin)) cached = std::move(token->token);
  }
  if (cached)
    co_return AccountLogin{std::move(stored->address), std::move(stored->settings), AccessToken{std::move(*cached)}};

  // Reached only without a usable cached token, so a failure to get the client credentials leaves
  // password and cached logins unaffected.
  auto client = oauth::google_client_credentials(state->db, source.endpoints);
  if (!client) co_return std::move(client).take_error();
  oauth::FormPairs grant;
  grant.emplace_back("client_id", client->client_id);
  grant.emplace_back("client_secret", client->client_secret);
  grant.emplace_back("refresh_token", *secret);
  grant.emplace_back("grant_type", "refresh_token");
  auto tokens = co_await oauth::post_token_request(app.runtime(), std::move(grant), *client);
  if (!tokens) co_return std::move(tokens).take_error();
  // A refresh token in the reply is not kept: the keyring keeps the one it has.
  cache_access_token(*state, account_id, tokens->access_token, token_expiry(source.now(), tokens->expires_in));
  // The cache call took its own copy of the token, so this one can be moved.
  co_return AccountLogin{std::move(stored->address), std::move(stored->settings),
                         AccessToken{std::move(tokens->access_token)}};
}

}  // namespace larkpost::accounts
