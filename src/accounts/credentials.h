#pragma once
// What a login to one of an account's servers uses: the password from the keyring, or for a
// Google sign-in an access token, cached in memory while more than 60 seconds of its life remain
// and otherwise renewed with the refresh token from the keyring.
#include "app/app.h"
#include "ipc/server_settings.h"
#include "net/settings.h"
#include "oauth/google_client.h"
#include "store/clock.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace larkpost::accounts {

using net::AccessToken;
using net::LoginSecret;
using net::Password;

struct AccountLogin {
  std::string address;
  ipc::AccountSettings settings;
  LoginSecret secret;
};

// A cached token is used only while more than this many seconds of its life remain.
inline constexpr int64_t kTokenMargin = 60;

// Where access tokens are renewed and what time it is.
struct TokenSource {
  oauth::GoogleEndpoints endpoints = oauth::google_endpoints();
  std::function<int64_t()> now = store::unix_now;
};

// The expiry of a token received at `now` that lives `expires_in` seconds; saturates at the ends
// of the range instead of overflowing.
int64_t token_expiry(int64_t now, int64_t expires_in);

// Puts the token in the state's cache under the account, replacing an older one.
void cache_access_token(AppState& state, int64_t account_id, std::string token, int64_t expires_at);

asio::awaitable<Result<AccountLogin>> login_credentials(App& app, int64_t account_id, const TokenSource& source = {});

}  // namespace larkpost::accounts
