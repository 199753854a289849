#include "store/message_detail.h"

#include "app/missing.h"
#include "imap/pool.h"
#include "ipc/json_write.h"
#include "parse/safety_headers.h"
#include "store/auth_server.h"
#include "store/pending_ops.h"
#include "store/summaries.h"

namespace larkpost::store {

namespace {

// What the database says about fetching a message's body: stored already, or where from.
struct BodyState {
  bool stored = false;
  std::optional<MessageLocation> location;
};

Result<BodyState> body_state(db::Connection& conn, int64_t message_id) {
  LP_ASSIGN(bool stored, has_body(conn, message_id));
  if (stored) return BodyState{true, std::nullopt};
  LP_ASSIGN(auto location, message_location(conn, message_id));
  return BodyState{false, std::move(location)};
}

Result<ipc::MessageDetail> read_detail(const std::shared_ptr<AppState>& state, int64_t id) {
  auto db = state->db.lock();
  return load_message_detail(*db, id);
}

}  // namespace

ipc::AttachmentInfo read_attachment_row(const db::Row& row) {
  return ipc::AttachmentInfo{row.text(0), row.text(1), row.int64(2)};
}

Result<ipc::MessageDetail> load_message_detail(db::Connection& conn, int64_t message_id) {
  ipc::MessageDetail detail;
  {
    LP_ASSIGN(auto stmt, conn.prepare_cached(std::string(kSummaryQuery) + " WHERE m.id = ?1 LIMIT 1"));
    stmt.bind(1, message_id);
    LP_ASSIGN(bool found, stmt.step());
    if (!found) return gone(kMessageGone);
    LP_ASSIGN(detail.summary, read_message_summary_row(stmt));
  }
  std::string unsubscribe_text;
  LP_TRY(conn.query_row(
      "SELECT cc_list, message_id, refs, to_addresses, cc_addresses, unsubscribe FROM messages WHERE id = ?1",
      [&](const db::Row& r) {
        detail.cc = r.text(0);
        detail.message_id_header = r.opt_text(1);
        detail.references = r.opt_text(2);
        detail.to_addresses = r.text(3);
        detail.cc_addresses = r.text(4);
        unsubscribe_text = r.text(5);
        return true;
      },
      message_id));

  LP_ASSIGN(auto server, read_auth_server(conn, detail.summary.account_id));
  const bool verified = parse::sender_verified(detail.summary.auth.value_or(""), server);
  // Text that does not read as an offer (the column's empty default included) offers nothing.
  const auto offer = ipc::read_unsubscribe(unsubscribe_text);
  const ipc::Unsubscribe none;
  const ipc::Unsubscribe& chosen_from = offer ? *offer : none;
  detail.unsubscribe = parse::unsubscribe_way(chosen_from, verified);
  if (detail.unsubscribe) detail.unsubscribe_to = parse::unsubscribe_destination(chosen_from, *detail.unsubscribe);

  LP_ASSIGN(auto body, conn.query_optional(
                           "SELECT html, plain FROM bodies WHERE message_id = ?1",
                           [](const db::Row& r) { return std::pair(r.opt_text(0), r.opt_text(1)); }, message_id));
  if (body) {
    detail.html = std::move(body->first);
    detail.plain = body->second.value_or("");
  }
  LP_ASSIGN(detail.attachments,
            conn.query_all("SELECT name, mime_type, size FROM attachments WHERE message_id = ?1 AND content_id IS NULL "
                           "ORDER BY id",
                           read_attachment_row, message_id));
  return detail;
}

asio::awaitable<Result<ipc::MessageDetail>> get_message(App& app, StatePtr state, BodyFetcher fetcher, int64_t id) {
  Result<BodyState> first = [&] {
    auto db = state->db.lock();
    return body_state(*db, id);
  }();
  if (!first) co_return std::move(first).take_error();
  // A stored body, or no placement with a UID yet (a move the server has not confirmed): the
  // detail is read as it is, without a connection.
  if (first->stored || !first->location) co_return read_detail(state, id);

  if (!fetcher) co_return error(std::string(kBodyFetchUnavailable));
  const int64_t account_id = first->location->account_id;
  auto told = [&](Error failure) {
    if (fetcher.failure_text) failure.text = fetcher.failure_text(app, account_id, failure.text);
    return failure;
  };
  Result<SessionPtr> session = co_await fetcher.take_session(app, *state, account_id);
  if (!session) co_return told(std::move(session).take_error());

  // The prefetch may have stored the body, or a move taken the placement, while the session opened.
  Result<BodyState> second = [&] {
    auto db = state->db.lock();
    return body_state(*db, id);
  }();
  if (!second) co_return std::move(second).take_error();
  if (!second->stored) {
    if (!second->location) co_return error(std::string(kNoLongerOnServer));
    const MessageLocation& at = *second->location;
    const std::vector<BodyRequest> requests{BodyRequest{id, at.uid}};
    const imap::Session* used = session->get();
    const uint64_t responses_before = used ? used->responses_read() : 0;
    Status fetched = co_await fetcher.fetch_bodies(*state, *session, at.path, requests);
    if (used && imap::lost_while_idle(*used, responses_before, fetched)) {
      // The pooled connection had closed while it idled: once more, on a new session (the pool
      // is empty now, so taking one opens it).
      session = co_await fetcher.take_session(app, *state, account_id);
      if (!session) co_return told(std::move(session).take_error());
      fetched = co_await fetcher.fetch_bodies(*state, *session, at.path, requests);
    }
    if (!fetched) co_return told(std::move(fetched).take_error());
  }
  co_await fetcher.put_back_session(*state, account_id, std::move(*session));
  co_return read_detail(state, id);
}

}  // namespace larkpost::store
