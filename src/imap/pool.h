#pragma once
// The session pool: at most one idle, signed-in session per account (the application's lives in
// AppState::imap_sessions), lent to work the user starts and given back after success. The pool's
// lock is held only for one removal or insertion, never across network work.
#include "core/async_mutex.h"
#include "imap/session.h"
#include "net/settings.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace larkpost::imap {

// Idle, logged-in IMAP sessions by account id. The lock is asynchronous and first come, first
// served, and is held only while a session is taken out or put back, never while it is used.
struct SessionPool {
  AsyncMutex lock;
  std::map<int64_t, std::shared_ptr<Session>> sessions;
};

// What opening a session needs of an account: its IMAP server (none when the account has no
// IMAP settings) and its secret, read fresh every time.
struct SessionCredentials {
  std::optional<net::ServerSettings> imap;
  net::LoginSecret secret;
};

// Supplied by the accounts subsystem (its login_credentials); its failure text is passed on.
using CredentialsProvider = std::function<asio::awaitable<Result<SessionCredentials>>(int64_t account_id)>;

// Always opens a new session; never looks at the pool.
asio::awaitable<Result<SessionPtr>> open_session(int64_t account_id, const CredentialsProvider& credentials,
                                                 net::TlsTrust trust = {});

// Takes the account's pooled session out of the pool, untested; null when there is none.
asio::awaitable<SessionPtr> take_pooled_session(SessionPool& pool, int64_t account_id);

// The account's pooled session, untested, or else a new one from open_session.
asio::awaitable<Result<SessionPtr>> take_session(SessionPool& pool, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust = {});

// Pools the session under the account, closing a session that was already there.
asio::awaitable<void> put_back_session(SessionPool& pool, int64_t account_id, SessionPtr session);

}  // namespace larkpost::imap
