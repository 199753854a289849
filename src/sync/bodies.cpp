#include "sync/bodies.h"

#include "actions/raw_message.h"
#include "app/sync_workers.h"
#include "imap/pool.h"
#include "store/mail_sync.h"
#include "store/pending_ops.h"
#include "sync/sessions.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

namespace larkpost::sync {

namespace {

constexpr std::string_view kBodyItems = "(UID BODY.PEEK[])";

using ParsedBodies = std::map<uint32_t, parse::ParsedBody>;

// The texts of one UID FETCH, each parsed on one of the runtime's threads as soon as it arrives,
// several at once, while the rest of the answer is still on its way: parsing a chunk's texts one
// after another took about as long as storing them. The parsing tasks own this, so a fetch that
// fails early leaves nothing dangling.
class ParallelParse {
 public:
  ParallelParse(const asio::any_io_executor& waiting, size_t expected)
      : shared_(std::make_shared<Shared>(waiting, std::max<size_t>(expected, 1))) {}

  // Parses the response's text, if it has one; a later text for the same UID replaces an earlier.
  void add(const asio::any_io_executor& workers, imap::FetchData&& response) {
    if (!response.body("BODY[]")) return;
    const size_t order = added_++;
    auto parse_one = [shared = shared_, order, response = std::move(response)] {
      Shared::Parsed parsed{order, parse::parse_full_message(*response.body("BODY[]"))};
      std::lock_guard guard(shared->mutex);
      auto [at, fresh] = shared->bodies.try_emplace(*response.uid, std::move(parsed));
      if (!fresh && at->second.order < order) at->second = std::move(parsed);
    };
    // Beyond what was asked for (a server repeating itself), parsed here: the channel has no room.
    if (handed_out_ == shared_->capacity) return parse_one();
    ++handed_out_;
    asio::post(workers, [shared = shared_, parse_one = std::move(parse_one)]() mutable {
      parse_one();
      (void)shared->finished.try_send(asio::error_code{}, true);
    });
  }

  // Waits until every text is parsed; the bodies by UID.
  asio::awaitable<Result<ParsedBodies>> bodies() {
    for (; handed_out_ > 0; --handed_out_) {
      asio::error_code ec;
      co_await shared_->finished.async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return error(ErrorKind::Cancelled, "The sync was stopped.");
    }
    ParsedBodies bodies;
    std::lock_guard guard(shared_->mutex);
    for (auto& [uid, parsed] : shared_->bodies) bodies.emplace(uid, std::move(parsed.body));
    co_return bodies;
  }

 private:
  struct Shared {
    Shared(const asio::any_io_executor& waiting, size_t capacity) : capacity(capacity), finished(waiting, capacity) {}
    struct Parsed {
      size_t order;
      parse::ParsedBody body;
    };
    const size_t capacity;
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> finished;  // one per text parsed
    std::mutex mutex;
    std::map<uint32_t, Parsed> bodies;
  };
  std::shared_ptr<Shared> shared_;
  size_t added_ = 0;
  size_t handed_out_ = 0;
};

// fetch_bodies, answering how many of the requested messages had no body until now.
asio::awaitable<Result<uint32_t>> fetch_and_store(AppState& state, imap::Session& session, const std::string& path,
                                                  const std::vector<store::BodyRequest>& requests,
                                                  MissingOnServer missing) {
  // A message too large to download gets the sentence saying so as its text: one such message must
  // not fail every fetch of its folder, and with it every round.
  ParsedBodies too_large;
  std::vector<uint32_t> uids;
  {
    auto db = state.db.lock();
    for (const auto& request : requests) {
      LP_CO_ASSIGN(int64_t size, store::stored_message_size(*db, request.message_id));
      if (auto notice = actions::too_large_refusal(size)) {
        too_large[request.uid].plain = std::move(*notice);
      } else {
        uids.push_back(request.uid);
      }
    }
  }
  ParsedBodies bodies;
  if (!uids.empty()) {
    LP_CO_TRY(co_await session.select(path));
    ParallelParse parsing(co_await asio::this_coro::executor, uids.size());
    // Nor is a text over the limit that the stored size did not announce (a size stored wrong, or
    // 0) held: only its size is taken, for the same sentence.
    auto kept_within_limit = [](uint64_t size) {
      return size > actions::kMaxRawMessageBytes ? imap::LiteralUse::Skip : imap::LiteralUse::Keep;
    };
    const imap::LiteralConsumer over_limit{kept_within_limit, {}};
    auto take = [&](imap::FetchData&& response) {
      if (auto streamed = response.streamed.find("BODY[]"); streamed != response.streamed.end()) {
        too_large[*response.uid].plain = actions::too_large_text(streamed->second);
      } else {
        parsing.add(state.executor, std::move(response));
      }
      return Status{};
    };
    Status fetched = co_await session.uid_fetch_each(uid_set_text(uids), kBodyItems, take, &over_limit);
    // Whatever the fetch's outcome, no parsing task outlives the wait for it.
    auto parsed = co_await parsing.bodies();
    LP_CO_TRY(std::move(fetched));
    LP_CO_ASSIGN(bodies, std::move(parsed));
  }
  bodies.merge(too_large);

  bool gone = false;
  const parse::ParsedBody empty;
  std::vector<std::pair<int64_t, const parse::ParsedBody*>> to_store;
  for (const auto& request : requests) {
    auto found = bodies.find(request.uid);
    if (found == bodies.end() && missing == MissingOnServer::Fail) {
      gone = true;
      continue;
    }
    to_store.emplace_back(request.message_id, found == bodies.end() ? &empty : &found->second);
  }
  store::StoredBodies stored;
  {
    auto db = state.db.lock();
    stored = store::store_bodies(*db, to_store);
  }
  LP_CO_TRY(std::move(stored.failure));
  const auto first_bodies = static_cast<uint32_t>(
      std::count(stored.stored.begin(), stored.stored.end(), store::BodyStored::First));
  if (gone) co_return error(ErrorKind::NotFound, std::string(store::kNoLongerOnServer));
  co_return first_bodies;
}

}  // namespace

asio::awaitable<Status> fetch_bodies(AppState& state, imap::Session& session, const std::string& path,
                                     const std::vector<store::BodyRequest>& requests, MissingOnServer missing) {
  LP_CO_TRY(co_await fetch_and_store(state, session, path, requests, missing));
  co_return Status{};
}

asio::awaitable<Result<bool>> prefetch_bodies(SyncEventSink& sink, int64_t account_id, int64_t cutoff, AppState& state,
                                              imap::Session& session, uint32_t limit) {
  auto missing = [&](uint32_t count) {
    auto db = state.db.lock();
    return store::messages_missing_body(*db, account_id, count, cutoff);
  };
  LP_CO_ASSIGN(auto rows, missing(limit));
  // Counted once, after the first chunk, then kept up to date with what each chunk adds: counting
  // the account's messages after every chunk read the whole account every 20 bodies.
  std::optional<store::BodyCounts> counts;
  for (size_t start = 0; start < rows.size(); start += kPrefetchChunk) {
    const size_t end = std::min(rows.size(), start + kPrefetchChunk);
    std::map<std::string, std::vector<store::BodyRequest>> by_folder;
    for (size_t i = start; i < end; ++i)
      by_folder[rows[i].path].push_back(store::BodyRequest{rows[i].message_id, rows[i].uid});
    uint32_t added = 0;
    for (const auto& [path, requests] : by_folder) {
      LP_CO_ASSIGN(uint32_t first_bodies,
                   co_await fetch_and_store(state, session, path, requests, MissingOnServer::StoreEmpty));
      added += first_bodies;
    }
    if (counts) {
      counts->with_body = std::min(counts->all, counts->with_body + added);
    } else {
      auto db = state.db.lock();
      LP_CO_ASSIGN(counts, store::body_counts(*db, account_id));
    }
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
  fetcher.failure_text = account_failure_text;
  return fetcher;
}

}  // namespace larkpost::sync
