#include "sync/raw_fetch.h"

#include "app/sync_workers.h"
#include "store/pending_ops.h"
#include "sync/sessions.h"

namespace larkpost::sync {

asio::awaitable<Result<std::string>> fetch_raw_message(AppState& state, int64_t message_id,
                                                       const imap::CredentialsProvider& credentials,
                                                       net::TlsTrust trust) {
  Result<std::optional<store::MessageLocation>> found = [&] {
    auto db = state.db.lock();
    return store::message_location(*db, message_id);
  }();
  if (!found) co_return std::move(found).take_error();
  if (!*found) co_return error(ErrorKind::NotFound, "This message is still being moved. Try again in a moment.");
  const store::MessageLocation& at = **found;
  LP_CO_ASSIGN(imap::SessionPtr session, co_await borrow_session(state, at.account_id, credentials, std::move(trust)));
  LP_CO_TRY(co_await session->select(at.path));
  const std::string uid = std::to_string(at.uid);
  LP_CO_ASSIGN(std::vector<imap::FetchData> answers, co_await session->uid_fetch(uid, "(UID BODY.PEEK[])"));
  std::optional<std::string> raw;
  if (!answers.empty())
    if (auto body = answers.front().body("BODY[]")) raw = std::string(*body);
  co_await return_session(state, at.account_id, std::move(session));
  if (!raw) co_return error(ErrorKind::NotFound, "This message is no longer on the server.");
  co_return std::move(*raw);
}

actions::RawFetch raw_message_fetcher(net::TlsTrust trust) {
  return [trust](App& app, StatePtr state, int64_t id) -> Task<std::string> {
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    const imap::CredentialsProvider credentials = account_credentials(app);
    co_return co_await fetch_raw_message(*state, id, credentials, trust);
  };
}

}  // namespace larkpost::sync
