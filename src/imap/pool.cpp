#include "imap/pool.h"

#include "core/result.h"

namespace larkpost::imap {

asio::awaitable<Result<SessionPtr>> open_session(AppState& state, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust) {
  // The secret is read (and a token renewed) before the settings are looked at.
  LP_CO_ASSIGN(SessionCredentials account, co_await credentials(state, account_id));
  if (!account.imap) co_return error(ErrorKind::Permanent, "This account has no IMAP server.");
  co_return co_await connect_imap(std::move(*account.imap), std::move(account.secret), std::move(trust));
}

asio::awaitable<Result<SessionPtr>> take_session(AppState& state, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust) {
  SessionPtr pooled;
  {
    auto guard = co_await state.imap_sessions.lock.lock();
    auto& sessions = state.imap_sessions.sessions;
    if (auto it = sessions.find(account_id); it != sessions.end()) {
      pooled = std::move(it->second);
      sessions.erase(it);
    }
  }
  if (pooled) co_return pooled;
  co_return co_await open_session(state, account_id, credentials, std::move(trust));
}

asio::awaitable<void> put_back_session(AppState& state, int64_t account_id, SessionPtr session) {
  auto guard = co_await state.imap_sessions.lock.lock();
  SessionPtr replaced = std::exchange(state.imap_sessions.sessions[account_id], std::move(session));
  replaced.reset();  // closes the older connection while the lock is held
}

}  // namespace larkpost::imap
