#include "sync/raw_fetch.h"

#include "app/missing.h"
#include "app/sync_workers.h"
#include "store/pending_ops.h"
#include "sync/sessions.h"

namespace larkpost::sync {

asio::awaitable<Result<std::string>> fetch_raw_message(AppState& state, int64_t message_id,
                                                       const imap::CredentialsProvider& credentials,
                                                       net::TlsTrust trust) {
  Result<std::optional<store::MessageLocation>> found = [&]() -> Result<std::optional<store::MessageLocation>> {
    auto db = state.db.lock();
    LP_ASSIGN(auto location, store::message_location(*db, message_id));
    if (location) return location;
    // No placement with a UID: a message whose move waits for the server, or none at all.
    LP_ASSIGN(bool exists, db->query_row(
                               "SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1)",
                               [](const db::Row& r) { return r.boolean(0); }, message_id));
    if (!exists) return gone(kMessageGone);
    return error(ErrorKind::NotFound, "This message is still being moved. Try again in a moment.");
  }();
  if (!found) co_return std::move(found).take_error();
  const store::MessageLocation& at = **found;
  LP_CO_ASSIGN(imap::SessionPtr session, co_await borrow_session(state, at.account_id, credentials, trust));
  const std::string uid = std::to_string(at.uid);
  // Only the first answer's text is kept: a server that sends the message more than once (or
  // others beside it) never makes this hold more than one.
  std::optional<std::string> raw;
  auto fetch = [&](imap::Session& on) -> asio::awaitable<Status> {
    raw.reset();
    LP_CO_TRY(co_await on.select(at.path));
    co_return co_await on.uid_fetch_each(uid, "(UID BODY.PEEK[])", [&](imap::FetchData&& answer) -> Status {
      if (!raw)
        if (auto body = answer.body("BODY[]")) raw = std::string(*body);
      return Status{};
    });
  };
  const uint64_t responses_before = session->responses_read();
  Status fetched = co_await fetch(*session);
  if (imap::lost_while_idle(*session, responses_before, fetched)) {
    // The pooled connection had closed while it idled: once, on a new session.
    session.reset();
    LP_CO_ASSIGN(session, co_await imap::open_session(at.account_id, credentials, std::move(trust)));
    fetched = co_await fetch(*session);
  }
  LP_CO_TRY(std::move(fetched));
  co_await return_session(state, at.account_id, std::move(session));
  if (!raw) co_return error(ErrorKind::NotFound, "This message is no longer on the server.");
  co_return std::move(*raw);
}

actions::RawFetch raw_message_fetcher(net::TlsTrust trust) {
  return [trust](App& app, StatePtr state, int64_t id) -> Task<std::string> {
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    const imap::CredentialsProvider credentials = account_credentials(app);
    auto raw = co_await fetch_raw_message(*state, id, credentials, trust);
    if (raw) co_return std::move(raw).value();
    Error failure = std::move(raw).take_error();
    std::optional<store::MessageLocation> at;
    {
      auto db = state->db.lock();
      if (auto found = store::message_location(*db, id); found) at = *found;
    }
    if (at) failure.text = account_failure_text(app, at->account_id, failure.text);
    co_return failure;
  };
}

}  // namespace larkpost::sync
