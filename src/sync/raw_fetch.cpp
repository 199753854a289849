#include "sync/raw_fetch.h"

#include "app/missing.h"
#include "app/sync_workers.h"
#include "store/pending_ops.h"
#include "sync/sessions.h"

namespace larkpost::sync {

asio::awaitable<Status> fetch_raw_message(AppState& state, int64_t message_id, actions::SourceSink& sink,
                                          const imap::CredentialsProvider& credentials, net::TlsTrust trust) {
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
  // Only the first text the server sends is taken: one that sends the message more than once
  // never makes the sink take more than one. A refusal of the sink's (a message too large, a file
  // that cannot be written) ends the fetch at once rather than after the rest of the download.
  bool taken = false;
  Status refused;
  const imap::LiteralConsumer literals{[&](uint64_t size) {
                                         if (taken) return imap::LiteralUse::Skip;
                                         taken = true;
                                         refused = sink.begin(size);
                                         return imap::LiteralUse::Stream;
                                       },
                                       [&](std::string_view bytes) -> Status {
                                         LP_TRY(refused);
                                         return sink.write(bytes);
                                       }};
  auto fetch = [&](imap::Session& on) -> asio::awaitable<Status> {
    LP_CO_TRY(co_await on.select(at.path));
    auto each = [&](imap::FetchData&& answer) -> Status {
      auto body = answer.body("BODY[]");
      if (taken || !body) return Status{};
      taken = true;
      LP_TRY(sink.begin(body->size()));
      return sink.write(*body);
    };
    co_return co_await on.uid_fetch_each(uid, "(UID BODY.PEEK[])", each, &literals);
  };
  const uint64_t responses_before = session->responses_read();
  Status fetched = co_await fetch(*session);
  if (!taken && imap::lost_while_idle(*session, responses_before, fetched)) {
    // The pooled connection had closed while it idled: once, on a new session.
    session.reset();
    LP_CO_ASSIGN(session, co_await imap::open_session(at.account_id, credentials, std::move(trust)));
    fetched = co_await fetch(*session);
  }
  LP_CO_TRY(std::move(fetched));
  co_await return_session(state, at.account_id, std::move(session));
  if (!taken) co_return error(ErrorKind::NotFound, "This message is no longer on the server.");
  co_return Status{};
}

asio::awaitable<Result<std::string>> fetch_raw_message(AppState& state, int64_t message_id,
                                                       const imap::CredentialsProvider& credentials,
                                                       net::TlsTrust trust) {
  actions::WholeSource source;
  LP_CO_TRY(co_await fetch_raw_message(state, message_id, source, credentials, std::move(trust)));
  co_return std::move(source.bytes);
}

actions::RawFetch raw_message_fetcher(net::TlsTrust trust) {
  return [trust](App& app, StatePtr state, int64_t id, actions::SourceSink& sink) -> Task<void> {
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    const imap::CredentialsProvider credentials = account_credentials(app);
    auto fetched = co_await fetch_raw_message(*state, id, sink, credentials, trust);
    if (fetched) co_return Status{};
    Error failure = std::move(fetched).take_error();
    failure.text = message_failure_text(app, id, failure.text);
    co_return failure;
  };
}

}  // namespace larkpost::sync
