#include "imap/pool.h"

#include "core/result.h"

namespace larkpost::imap {

asio::awaitable<Result<SessionPtr>> open_session(int64_t account_id, const CredentialsProvider& credentials,
                                                 net::TlsTrust trust) {
  // The secret is read (and a token renewed) before the settings are looked at.
  LP_CO_ASSIGN(SessionCredentials account, co_await credentials(account_id));
  if (!account.imap) co_return error(ErrorKind::Permanent, "This account has no IMAP server.");
  co_return co_await connect_imap(std::move(*account.imap), std::move(account.secret), std::move(trust));
}

asio::awaitable<Result<SessionPtr>> take_session(SessionSlot& slot, int64_t account_id,
                                                 const CredentialsProvider& credentials, net::TlsTrust trust) {
  SessionPtr pooled;
  {
    auto guard = co_await slot.lock.lock();
    pooled = std::move(slot.session);
  }
  if (pooled) co_return pooled;
  co_return co_await open_session(account_id, credentials, std::move(trust));
}

asio::awaitable<void> put_back_session(SessionSlot& slot, SessionPtr session) {
  auto guard = co_await slot.lock.lock();
  SessionPtr replaced = std::exchange(slot.session, std::move(session));
  replaced.reset();  // closes the older connection while the lock is held
}

}  // namespace larkpost::imap
