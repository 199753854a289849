#pragma once
// The session pool: at most one idle, signed-in session per account in AppState::imap_sessions,
// lent to work the user starts and given back after success. The pool's lock is held only for one
// removal or insertion, never across network work.
#include "imap/session.h"
#include "app/app_state.h"
#include "net/settings.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace larkpost::imap {

// What opening a session needs of an account: its IMAP server (none when the account has no
// IMAP settings) and its secret, read fresh every time.
struct SessionCredentials {
  std::optional<net::ServerSettings> imap;
  net::LoginSecret secret;
};

// Supplied by the accounts subsystem (its login_credentials); its failure text is passed on.
using CredentialsProvider = std::function<asio::awaitable<Result<SessionCredentials>>(AppState&, int64_t account_id)>;

// Always opens a new session; never looks at the pool.
asio::awaitable<Result<SessionPtr>> open_session(AppState& state, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust = {});

// The account's pooled session, untested, or else a new one from open_session.
asio::awaitable<Result<SessionPtr>> take_session(AppState& state, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust = {});

// Pools the session under the account, closing a session that was already there.
asio::awaitable<void> put_back_session(AppState& state, int64_t account_id, SessionPtr session);

}  // namespace larkpost::imap
