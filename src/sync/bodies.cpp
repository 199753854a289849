#include "sync/bodies.h"

#include "actions/raw_message.h"
#include "app/sync_workers.h"
#include "db/search_merging.h"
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

// The stored sizes of the requested messages, in request order.
Result<std::vector<int64_t>> stored_sizes(const db::DbHandle& db, const std::vector<store::BodyRequest>& requests) {
  std::vector<int64_t> sizes;
  auto conn = db.lock();
  for (const auto& request : requests) {
    LP_ASSIGN(int64_t size, store::stored_message_size(*conn, request.message_id));
    sizes.push_back(size);
  }
  return sizes;
}

// The requested messages' bodies by UID, fetched and parsed: fetch_bodies up to the storing.
// `sizes` are their stored sizes, in request order. Takes no lock.
asio::awaitable<Result<ParsedBodies>> fetch_parsed(AppState& state, imap::Session& session, const std::string& path,
                                                   const std::vector<store::BodyRequest>& requests,
                                                   const std::vector<int64_t>& sizes) {
  // A message too large to download gets the sentence saying so as its text: one such message must
  // not fail every fetch of its folder, and with it every round.
  ParsedBodies too_large;
  std::vector<uint32_t> uids;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (auto notice = actions::too_large_refusal(sizes[i])) {
      too_large[requests[i].uid].plain = std::move(*notice);
    } else {
      uids.push_back(requests[i].uid);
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
  co_return bodies;
}

// fetch_bodies' storing, answering how many of the requested messages had no body until now.
Result<uint32_t> store_parsed(const db::DbHandle& db, const std::vector<store::BodyRequest>& requests,
                              const ParsedBodies& bodies, MissingOnServer missing) {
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
    auto conn = db.lock();
    stored = store::store_bodies(*conn, to_store);
  }
  LP_TRY(std::move(stored.failure));
  const auto first_bodies = static_cast<uint32_t>(
      std::count(stored.stored.begin(), stored.stored.end(), store::BodyStored::First));
  if (gone) return error(ErrorKind::NotFound, std::string(store::kNoLongerOnServer));
  return first_bodies;
}

// One folder's share of a prefetch chunk, fetched and parsed.
struct FetchedBodies {
  std::vector<store::BodyRequest> requests;
  ParsedBodies bodies;
};

// The prefetch stores a chunk on one of the runtime's threads while its session fetches the next
// chunk: storing took about twice as long as the SELECT and the fetch, which waited for it. One
// chunk at a time is stored, and each is taken back (and reported) before the next is handed
// over. The storing job owns what it stores, so a prefetch that ends early leaves nothing
// dangling.
class StoringBeside {
 public:
  explicit StoringBeside(const asio::any_io_executor& waiting) : shared_(std::make_shared<Shared>(waiting)) {}

  void start(const asio::any_io_executor& workers, db::DbHandle db, std::vector<FetchedBodies> chunk) {
    storing_ = true;
    asio::post(workers, [shared = shared_, db = std::move(db), chunk = std::move(chunk)] {
      Stored stored;
      for (const auto& fetched : chunk) {
        auto first_bodies = store_parsed(db, fetched.requests, fetched.bodies, MissingOnServer::StoreEmpty);
        if (!first_bodies) {
          stored.status = std::move(first_bodies).take_error();
          break;
        }
        stored.first_bodies += *first_bodies;
      }
      db::merge_search_indexes(db);
      // There is room: one chunk at a time.
      (void)shared->done.try_send(asio::error_code{}, std::move(stored));
    });
  }

  // The chunk in flight, once stored: how many of its messages had no body until now. None when
  // no chunk is in flight.
  asio::awaitable<Result<std::optional<uint32_t>>> take() {
    if (!std::exchange(storing_, false)) co_return std::nullopt;
    asio::error_code ec;
    Stored stored = co_await shared_->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return error(ErrorKind::Cancelled, "The sync was stopped.");
    LP_CO_TRY(std::move(stored.status));
    co_return stored.first_bodies;
  }

 private:
  struct Stored {
    Status status;
    uint32_t first_bodies = 0;
  };
  struct Shared {
    explicit Shared(const asio::any_io_executor& waiting) : done(waiting, 1) {}
    asio::experimental::concurrent_channel<void(asio::error_code, Stored)> done;
  };
  std::shared_ptr<Shared> shared_;
  bool storing_ = false;
};

// fetch_bodies, answering how many of the requested messages had no body until now.
asio::awaitable<Result<uint32_t>> fetch_and_store(AppState& state, imap::Session& session, const std::string& path,
                                                  const std::vector<store::BodyRequest>& requests,
                                                  MissingOnServer missing) {
  LP_CO_ASSIGN(auto sizes, stored_sizes(state.db, requests));
  LP_CO_ASSIGN(ParsedBodies bodies, co_await fetch_parsed(state, session, path, requests, sizes));
  co_return store_parsed(state.db, requests, bodies, missing);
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
  StoringBeside storing(co_await asio::this_coro::executor);
  // Takes back the chunk being stored, if any, and reports it.
  auto report_stored = [&]() -> asio::awaitable<Status> {
    LP_CO_ASSIGN(std::optional<uint32_t> added, co_await storing.take());
    if (!added) co_return Status{};
    if (counts) {
      counts->with_body = std::min(counts->all, counts->with_body + *added);
    } else {
      auto db = state.db.lock();
      LP_CO_ASSIGN(counts, store::body_counts(*db, account_id));
    }
    report_progress(sink, account_id, "bodies", counts->with_body, counts->all, "");
    sink.changed(account_id);
    co_return Status{};
  };
  // The sizes are read up front: while a chunk is stored, the lock is the storing's.
  std::vector<store::BodyRequest> all_requests;
  for (const auto& row : rows) all_requests.push_back(store::BodyRequest{row.message_id, row.uid});
  LP_CO_ASSIGN(const std::vector<int64_t> all_sizes, stored_sizes(state.db, all_requests));
  for (size_t start = 0; start < rows.size(); start += kPrefetchChunk) {
    const size_t end = std::min(rows.size(), start + kPrefetchChunk);
    std::map<std::string, std::pair<std::vector<store::BodyRequest>, std::vector<int64_t>>> by_folder;
    for (size_t i = start; i < end; ++i) {
      auto& [requests, sizes] = by_folder[rows[i].path];
      requests.push_back(all_requests[i]);
      sizes.push_back(all_sizes[i]);
    }
    std::vector<FetchedBodies> chunk;
    Status fetched;
    for (auto& [path, requests_and_sizes] : by_folder) {
      auto& [requests, sizes] = requests_and_sizes;
      auto parsed = co_await fetch_parsed(state, session, path, requests, sizes);
      if (!parsed) {
        fetched = std::move(parsed).take_error();
        break;
      }
      chunk.push_back(FetchedBodies{std::move(requests), std::move(parsed).value()});
    }
    // The chunk before is stored and reported first, whatever became of this one.
    LP_CO_TRY(co_await report_stored());
    LP_CO_TRY(std::move(fetched));
    storing.start(state.executor, state.db, std::move(chunk));
  }
  LP_CO_TRY(co_await report_stored());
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
