#include "sync/bodies.h"

#include "actions/raw_message.h"
#include "app/sync_workers.h"
#include "imap/pool.h"
#include "store/mail_sync.h"
#include "store/pending_ops.h"
#include "sync/sessions.h"

#include <limits>

namespace larkpost::sync {

namespace {

constexpr std::string_view kBodyItems = "(UID BODY.PEEK[])";

}  // namespace

asio::awaitable<Status> fetch_bodies(AppState& state, imap::Session& session, const std::string& path,
                                     const std::vector<store::BodyRequest>& requests, MissingOnServer missing) {
  // Each text is parsed as it arrives, so only the parsed bodies are held, never every raw text.
  std::map<uint32_t, parse::ParsedBody> bodies;
  std::vector<uint32_t> uids;
  for (const auto& request : requests) {
    Result<int64_t> size = [&] {
      auto db = state.db.lock();
      return store::stored_message_size(*db, request.message_id);
    }();
    if (!size) co_return std::move(size).take_error();
    if (auto notice = actions::too_large_refusal(*size)) {
      // One such message must not fail every fetch of its folder, and with it every round.
      bodies[request.uid].plain = std::move(*notice);
      continue;
    }
    uids.push_back(request.uid);
  }
  if (!uids.empty()) {
    LP_CO_TRY(co_await session.select(path));
    LP_CO_TRY(co_await session.uid_fetch_each(uid_set_text(uids), kBodyItems, [&](imap::FetchData&& response) {
      if (auto text = response.body("BODY[]")) bodies[*response.uid] = parse::parse_full_message(*text);
      return Status{};
    }));
  }

  bool gone = false;
  const parse::ParsedBody empty;
  for (const auto& request : requests) {
    auto found = bodies.find(request.uid);
    if (found == bodies.end() && missing == MissingOnServer::Fail) {
      gone = true;
      continue;
    }
    // One body per hold of the lock: the page waits behind each hold, never behind a whole batch.
    auto db = state.db.lock();
    LP_CO_TRY(store::store_body(*db, request.message_id, found == bodies.end() ? empty : found->second));
  }
  if (gone) co_return error(ErrorKind::NotFound, std::string(store::kNoLongerOnServer));
  co_return Status{};
}

asio::awaitable<Result<bool>> prefetch_bodies(SyncEventSink& sink, int64_t account_id, int64_t cutoff, AppState& state,
                                              imap::Session& session, uint32_t limit) {
  auto missing = [&](uint32_t count) {
    auto db = state.db.lock();
    return store::messages_missing_body(*db, account_id, count, cutoff);
  };
  LP_CO_ASSIGN(auto rows, missing(limit));
  for (size_t start = 0; start < rows.size(); start += kPrefetchChunk) {
    const size_t end = std::min(rows.size(), start + kPrefetchChunk);
    std::map<std::string, std::vector<store::BodyRequest>> by_folder;
    for (size_t i = start; i < end; ++i)
      by_folder[rows[i].path].push_back(store::BodyRequest{rows[i].message_id, rows[i].uid});
    for (const auto& [path, requests] : by_folder) LP_CO_TRY(co_await fetch_bodies(state, session, path, requests));
    Result<store::BodyCounts> counts = [&] {
      auto db = state.db.lock();
      return store::body_counts(*db, account_id);
    }();
    if (!counts) co_return std::move(counts).take_error();
    report_progress(sink, account_id, "bodies", counts->with_body, counts->all, "");
    sink.changed(account_id);
  }
  LP_CO_ASSIGN(auto left, missing(1));
  co_return !left.empty();
}

int64_t prefetch_cutoff(const std::optional<std::string>& body_days, int64_t now) {
  if (!body_days || body_days->empty()) return 0;
  std::string_view text = *body_days;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  uint64_t days = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Beyond 64 bits the value counts as no number at all.
    if (days > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(c - '0')) / 10) return 0;
    days = days * 10 + static_cast<uint64_t>(c - '0');
  }
  if (negative || days < 1 || days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return 0;
  // A window reaching back before the epoch holds every message: no limit, never an overflow.
  if (now <= 0 || days > static_cast<uint64_t>(now / 86400)) return 0;
  return now - static_cast<int64_t>(days) * 86400;
}

store::BodyFetcher body_fetcher(net::TlsTrust trust) {
  store::BodyFetcher fetcher;
  fetcher.take_session = [trust](App& app, AppState& state,
                                 int64_t account_id) -> asio::awaitable<Result<store::SessionPtr>> {
    const imap::CredentialsProvider credentials = account_credentials(app);
    co_return co_await borrow_session(state, account_id, credentials, trust);
  };
  fetcher.fetch_bodies = [](AppState& state, const store::SessionPtr& session, std::string path,
                            std::vector<store::BodyRequest> requests) -> asio::awaitable<Status> {
    co_return co_await fetch_bodies(state, *session, path, requests, MissingOnServer::Fail);
  };
  fetcher.put_back_session = [](AppState& state, int64_t account_id,
                                store::SessionPtr session) -> asio::awaitable<void> {
    co_await return_session(state, account_id, std::move(session));
  };
  return fetcher;
}

}  // namespace larkpost::sync
