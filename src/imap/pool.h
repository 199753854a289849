#pragma once
// The session pool: at most one idle, signed-in session per account (each account's slot lives in
// its AccountWorker), lent to work the user starts and given back after success. A slot's lock is
// held only for one removal or insertion, never across network work.
#include "core/async_mutex.h"
#include "imap/session.h"
#include "net/settings.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace larkpost::imap {

// One account's idle, logged-in IMAP session, if any. The lock is asynchronous and first come,
// first served, and is held only while the session is taken out or put back, never while it is used.
struct SessionSlot {
  AsyncMutex lock;
  std::shared_ptr<Session> session;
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

// The slot's session, untested, or else a new one from open_session.
asio::awaitable<Result<SessionPtr>> take_session(SessionSlot& slot, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust = {});

// Whether work on a borrowed session failed because its connection had closed while it idled in
// the pool: the connection was lost before the server answered anything since `responses_before`
// (the session's responses_read() when the work began). Such work may run once more on a new
// session, since nothing of it reached the server.
template <class T>
bool lost_while_idle(const Session& session, uint64_t responses_before, const Result<T>& outcome) {
  return !outcome && is_connection_failure(outcome.kind()) && session.responses_read() == responses_before;
}

// Leaves the session in the slot, closing a session that was already there.
asio::awaitable<void> put_back_session(SessionSlot& slot, SessionPtr session);

}  // namespace larkpost::imap
