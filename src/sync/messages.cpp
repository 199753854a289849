#include "sync/messages.h"

#include "blocked/blocked.h"
#include "core/unicode_text.h"
#include "db/search_merging.h"
#include "db/settings.h"
#include "parse/headers.h"
#include "rules/rules.h"
#include "store/clock.h"
#include "store/moves.h"
#include "sync/bodies.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace larkpost::sync {

namespace {

constexpr std::string_view kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
// Stored UIDs read, and messages deleted or given new flags, per hold of the database lock.
constexpr int64_t kUidsPerRead = 1000;
constexpr size_t kRowsPerWrite = 200;

// What a folder's pass reads of the settings and lists before it fetches anything.
struct FolderSettings {
  std::vector<std::string> blocked;
  std::vector<rules::Rule> rules;
  bool focused_inbox_on = true;
  std::map<std::string, bool> focus_overrides;
};

std::map<std::string, bool> read_focus_overrides(const std::optional<std::string>& stored) {
  std::map<std::string, bool> overrides;
  if (!stored) return overrides;
  auto json = nlohmann::json::parse(*stored, nullptr, false);
  if (!json.is_object()) return overrides;
  for (const auto& [address, focused] : json.items()) {
    if (!focused.is_boolean()) return {};
    overrides[address] = focused.get<bool>();
  }
  return overrides;
}

Result<FolderSettings> read_folder_settings(db::Connection& conn, bool is_inbox) {
  FolderSettings settings;
  if (is_inbox) {
    LP_ASSIGN(settings.blocked, blocked::load_blocked_senders(conn));
  }
  LP_ASSIGN(auto focused_inbox, db::read_setting(conn, "focused_inbox"));
  settings.focused_inbox_on = focused_inbox != "off";
  LP_ASSIGN(auto overrides, db::read_setting(conn, "focus_overrides"));
  settings.focus_overrides = read_focus_overrides(overrides);
  if (is_inbox) {
    LP_ASSIGN(settings.rules, rules::load_rules(conn));
  }
  return settings;
}

// What turns a fetched header into a row to store; a copy travels with every chunk's parsing.
struct HeaderReading {
  int64_t account_id = 0;
  int64_t folder_id = 0;
  std::map<std::string, bool> focus_overrides;

  store::FetchedMessage read(imap::FetchData&& f) const {
    store::FetchedMessage m;
    m.uid = *f.uid;
    m.headers = parse::parse_header_block(f.body("BODY[HEADER]").value_or(""));
    auto [unread, flagged] = unread_and_flagged_of_fetch(f);
    m.unread = unread;
    m.flagged = flagged;
    auto override_of = focus_overrides.find(lowercase_unicode(m.headers.from_address));
    if (override_of != focus_overrides.end()) m.headers.focused = override_of->second;
    m.account_id = account_id;
    m.folder_id = folder_id;
    m.arrival = f.internal_date.value_or(0);
    m.size = f.size && *f.size <= UINT32_MAX ? static_cast<uint32_t>(*f.size) : 0;
    return m;
  }
};

// Chunks of new mail on their way to the store, off the fetching task. Each chunk's headers are
// parsed on any thread of the runtime, several chunks at once (parsing costs about as much as
// writing), and the chunks are written one at a time in the order they were started, so message
// ids and what the fetching task takes back keep the server's order. A chunk owns everything its
// work uses, so a fetching task that goes away early leaves nothing dangling.
class ChunkPipeline {
 public:
  struct Written {
    Status status;
    std::vector<store::FetchedMessage> messages;
    std::vector<std::optional<int64_t>> ids;  // as store_fetched_chunk answers
  };
  // Chunks started and not yet taken back: bounds what waits in memory.
  static constexpr size_t kMaxInFlight = 4;

  ChunkPipeline(db::DbHandle db, HeaderReading reading, const asio::any_io_executor& fetching,
                asio::any_io_executor workers)
      : shared_(std::make_shared<Shared>(std::move(db), std::move(reading), fetching)), workers_(std::move(workers)) {}

  size_t in_flight() const { return started_ - taken_; }

  // Starts a chunk; take() one back first when kMaxInFlight are in flight.
  void start(std::vector<imap::FetchData> fetched) {
    asio::post(workers_, [shared = shared_, index = started_++, fetched = std::move(fetched)]() mutable {
      std::vector<store::FetchedMessage> messages;
      messages.reserve(fetched.size());
      for (auto& f : fetched) messages.push_back(shared->reading.read(std::move(f)));
      fetched = {};
      shared->parsed(index, std::move(messages));
    });
  }

  // Waits for the oldest chunk in flight to be written; none when there is none.
  asio::awaitable<std::optional<Written>> take() {
    if (in_flight() == 0) co_return std::nullopt;
    ++taken_;
    asio::error_code ec;
    Written w = co_await shared_->written.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Written{error(ErrorKind::Cancelled, "The sync was stopped."), {}, {}};
    co_return std::move(w);
  }

 private:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Written)>;

  struct Shared {
    Shared(db::DbHandle db, HeaderReading reading, const asio::any_io_executor& fetching)
        : db(std::move(db)), reading(std::move(reading)), written(fetching, kMaxInFlight) {}

    // Takes in a parsed chunk; the thread that finds none of the others writing writes every
    // chunk that is next in order.
    void parsed(size_t index, std::vector<store::FetchedMessage> messages) {
      std::unique_lock guard(mutex);
      waiting.emplace(index, std::move(messages));
      if (writing) return;
      writing = true;
      for (auto next = waiting.find(next_to_write); next != waiting.end(); next = waiting.find(next_to_write)) {
        std::vector<store::FetchedMessage> chunk = std::move(next->second);
        waiting.erase(next);
        ++next_to_write;
        guard.unlock();
        Written w = write(std::move(chunk));
        // There is room: no more than kMaxInFlight chunks are ever untaken.
        (void)written.try_send(asio::error_code{}, std::move(w));
        guard.lock();
      }
      writing = false;
    }

    Written write(std::vector<store::FetchedMessage> messages) {
      Written w;
      {
        auto conn = db.lock();
        // Message rows are the server's: a later sync fetches what a power cut took back.
        w.status = store::in_refetchable_transaction(*conn, [&]() -> Status {
          LP_ASSIGN(w.ids, store::store_fetched_chunk(*conn, messages));
          return {};
        });
      }
      db::merge_search_indexes(db);
      w.messages = std::move(messages);
      return w;
    }

    db::DbHandle db;
    const HeaderReading reading;
    Channel written;
    std::mutex mutex;
    std::map<size_t, std::vector<store::FetchedMessage>> waiting;  // parsed, by start order
    size_t next_to_write = 0;
    bool writing = false;
  };

  std::shared_ptr<Shared> shared_;
  asio::any_io_executor workers_;
  size_t started_ = 0;
  size_t taken_ = 0;
};

// What the INBOX's new mail leads to once its chunks are stored.
struct InboxNews {
  std::vector<int64_t> junk;
  std::vector<std::pair<int64_t, rules::RuleHeaders>> rule_candidates;
  std::vector<NewMailItem> notify;
};

}  // namespace

FolderPlan plan_folder(std::vector<uint32_t> server_uids, const std::vector<store::StoredUid>& local,
                       const store::UidSet& pending) {
  // Servers answer in ascending order as a rule: then there is nothing to sort.
  if (!std::is_sorted(server_uids.begin(), server_uids.end())) std::sort(server_uids.begin(), server_uids.end());
  server_uids.erase(std::unique(server_uids.begin(), server_uids.end()), server_uids.end());
  FolderPlan plan;
  auto on_server = server_uids.begin();
  auto take_fresh_below = [&](uint64_t limit) {
    for (; on_server != server_uids.end() && *on_server < limit; ++on_server)
      if (!pending.contains(*on_server)) plan.fresh.push_back(*on_server);
  };
  std::optional<uint32_t> previous;
  for (const store::StoredUid& held : local) {
    if (held.uid == previous) continue;
    previous = held.uid;
    take_fresh_below(held.uid);
    if (on_server != server_uids.end() && *on_server == held.uid) {
      ++plan.kept;
      ++on_server;
    } else {
      plan.vanished.push_back(held.uid);
    }
  }
  take_fresh_below(uint64_t{UINT32_MAX} + 1);
  std::reverse(plan.fresh.begin(), plan.fresh.end());
  return plan;
}

std::optional<std::vector<store::StoredUid>> FolderMemory::take(int64_t folder_id, int64_t generation) {
  auto it = folders_.find(folder_id);
  if (it == folders_.end()) return std::nullopt;
  Remembered remembered = std::move(it->second);
  folders_.erase(it);
  if (remembered.generation != generation) return std::nullopt;
  return std::move(remembered.local);
}

void FolderMemory::keep(int64_t folder_id, int64_t generation, std::vector<store::StoredUid> local) {
  folders_.insert_or_assign(folder_id, Remembered{generation, std::move(local)});
}

void FolderMemory::keep_only(const std::vector<StoredFolder>& folders) {
  std::erase_if(folders_, [&](const auto& entry) {
    return std::none_of(folders.begin(), folders.end(), [&](const StoredFolder& f) { return f.id == entry.first; });
  });
}

std::pair<bool, bool> unread_and_flagged_of_fetch(const imap::FetchData& fetch) {
  if (!fetch.flags) return {true, false};
  const auto& flags = *fetch.flags;
  const bool seen = std::find(flags.begin(), flags.end(), "\\Seen") != flags.end();
  const bool flagged = std::find(flags.begin(), flags.end(), "\\Flagged") != flags.end();
  return {!seen, flagged};
}

asio::awaitable<Status> sync_folder(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink,
                                    const StoredFolder& folder, FolderMemory& memory) {
  const bool is_inbox = imap::is_inbox_path(folder.path);
  LP_CO_ASSIGN(imap::SelectInfo selected, co_await session.select(folder.path));

  auto locked = [&](auto&& body) {
    auto db = state.db.lock();
    return body(*db);
  };

  LP_CO_ASSIGN(FolderSettings settings, locked([&](db::Connection& c) { return read_folder_settings(c, is_inbox); }));

  // A new UIDVALIDITY makes every stored UID of the folder meaningless: its mail is downloaded
  // afresh, and queued work on the old UIDs is dropped as done.
  LP_CO_TRY(locked([&](db::Connection& c) -> Status {
    LP_ASSIGN(auto stored, store::folder_uid_validity(c, folder.id));
    if (stored && stored != selected.uid_validity) {
      LP_TRY(store::clear_folder_messages(c, folder.id));
      LP_TRY(store::drop_stale_pending_ops(c, account_id, folder.path, selected.uid_validity));
    }
    return store::set_folder_uid_validity(c, folder.id, selected.uid_validity);
  }));

  std::vector<uint32_t> server_uids;
  if (selected.exists > 0) {
    LP_CO_ASSIGN(server_uids, co_await session.uid_search("ALL"));
  }

  // A large folder is read, written and deleted from in pieces, each its own hold of the lock (the
  // page waits behind every hold) and each written piece one transaction. A folder nothing changed
  // in since the last pass read it comes from the round's memory instead.
  LP_CO_ASSIGN(const int64_t generation, locked(store::placement_generation));
  std::vector<store::StoredUid> local;
  if (auto remembered = memory.take(folder.id, generation)) {
    local = std::move(*remembered);
  } else {
    for (std::optional<int64_t> after = -1; after;) {
      LP_CO_ASSIGN(after, locked([&](db::Connection& c) {
                     return store::folder_uids(c, folder.id, *after, kUidsPerRead, local);
                   }));
    }
  }
  LP_CO_ASSIGN(auto pending, locked([&](db::Connection& c) {
                 return store::uids_with_pending_ops(c, account_id, folder.path, selected.uid_validity);
               }));
  const bool first_download = local.empty();
  FolderPlan plan = plan_folder(std::move(server_uids), local, pending);

  if (!plan.vanished.empty()) {
    for (size_t start = 0; start < plan.vanished.size(); start += kRowsPerWrite) {
      const std::vector<uint32_t> piece(
          plan.vanished.begin() + static_cast<std::ptrdiff_t>(start),
          plan.vanished.begin() + static_cast<std::ptrdiff_t>(std::min(plan.vanished.size(), start + kRowsPerWrite)));
      LP_CO_TRY(locked([&](db::Connection& c) {
        return db::in_transaction(c, [&] { return store::delete_message_at_uid(c, folder.id, piece); });
      }));
    }
    sink.changed(account_id);
  }

  if (plan.kept > 0) {
    // Only differences are kept while the answers stream in; the writes then touch changed rows only.
    std::vector<std::tuple<uint32_t, bool, bool>> changes;
    LP_CO_TRY(co_await session.uid_fetch_each("1:*", "(UID FLAGS)", [&](imap::FetchData&& f) {
      auto it = std::lower_bound(local.begin(), local.end(), *f.uid,
                                 [](const store::StoredUid& held, uint32_t uid) { return held.uid < uid; });
      if (it == local.end() || it->uid != *f.uid) return Status{};
      auto [unread, flagged] = unread_and_flagged_of_fetch(f);
      if (unread != it->unread || flagged != it->flagged) changes.emplace_back(*f.uid, unread, flagged);
      return Status{};
    }));
    bool changed = false;
    for (size_t start = 0; start < changes.size(); start += kRowsPerWrite) {
      LP_CO_TRY(locked([&](db::Connection& c) {
        return db::in_transaction(c, [&]() -> Status {
          for (size_t i = start; i < std::min(changes.size(), start + kRowsPerWrite); ++i) {
            const auto& [uid, unread, flagged] = changes[i];
            LP_ASSIGN(bool row_changed, store::update_flags_at_uid(c, folder.id, uid, unread, flagged));
            changed |= row_changed;
          }
          return {};
        });
      }));
    }
    if (changed) sink.changed(account_id);
  }
  // Nothing written since the UIDs were read, by anyone: the next pass may take them as they are.
  LP_CO_ASSIGN(const int64_t after_flags, locked(store::placement_generation));
  if (after_flags == generation) memory.keep(folder.id, generation, std::move(local));
  local = {};

  InboxNews news;
  const uint32_t total = static_cast<uint32_t>(plan.fresh.size());
  uint32_t done = 0;
  std::vector<std::string> chunks;
  std::vector<uint32_t> chunk_sizes;
  for (size_t start = 0; start < plan.fresh.size(); start += kHeaderChunk) {
    const std::vector<uint32_t> chunk(
        plan.fresh.begin() + static_cast<std::ptrdiff_t>(start),
        plan.fresh.begin() + static_cast<std::ptrdiff_t>(std::min(plan.fresh.size(), start + kHeaderChunk)));
    chunks.push_back(uid_set_text(chunk));
    chunk_sizes.push_back(static_cast<uint32_t>(chunk.size()));
  }
  // What arrives of each chunk is kept as it is; parsing and writing it happen in the pipeline.
  std::map<size_t, std::vector<imap::FetchData>> arrived;
  auto keep = [&](size_t chunk, imap::FetchData&& f) {
    arrived[chunk].push_back(std::move(f));
    return Status{};
  };
  ChunkPipeline pipeline(state.db, HeaderReading{account_id, folder.id, std::move(settings.focus_overrides)},
                         co_await asio::this_coro::executor, state.executor);
  size_t taken = 0;
  // Chunks come back written in the order they were fetched; each one's news is taken in here.
  auto take_written = [&]() -> asio::awaitable<Status> {
    std::optional<ChunkPipeline::Written> written = co_await pipeline.take();
    if (!written) co_return Status{};
    const uint32_t chunk_size = chunk_sizes[taken++];
    LP_CO_TRY(std::move(written->status));
    const auto& messages = written->messages;
    for (size_t i = 0; i < messages.size() && is_inbox && !first_download; ++i) {
      if (!written->ids[i]) continue;
      const int64_t id = *written->ids[i];
      const auto& h = messages[i].headers;
      if (blocked::is_sender_blocked(settings.blocked, h.from_address)) {
        news.junk.push_back(id);
      } else if (messages[i].unread) {
        if (h.focused || !settings.focused_inbox_on) news.notify.push_back(NewMailItem{h.from_name, h.subject});
        news.rule_candidates.emplace_back(id, rules::RuleHeaders{h.from_name, h.from_address, h.subject});
      }
    }
    done += chunk_size;
    report_progress(sink, account_id, "headers", done, total, folder.name);
    sink.changed(account_id);
    co_return Status{};
  };
  const std::function<asio::awaitable<Status>(size_t)> hand_over = [&](size_t chunk) -> asio::awaitable<Status> {
    while (pipeline.in_flight() >= ChunkPipeline::kMaxInFlight) LP_CO_TRY(co_await take_written());
    pipeline.start(std::move(arrived[chunk]));
    arrived.erase(chunk);
    co_return Status{};
  };
  Status fetched = co_await session.uid_fetch_sets(chunks, kHeaderItems, keep, hand_over);
  // Every chunk in flight is written before the pass goes on or ends, whatever the fetch's outcome.
  Status rest;
  while (pipeline.in_flight() > 0) {
    Status taken_back = co_await take_written();
    if (rest) rest = std::move(taken_back);
  }
  LP_CO_TRY(std::move(fetched));
  LP_CO_TRY(std::move(rest));

  LP_CO_TRY(locked([&](db::Connection& c) { return store::settle_moved_messages(c, account_id, folder.id); }));

  const int64_t now = store::unix_now();
  // A failed move to Junk (an account without one, say) leaves the message where it is.
  for (int64_t id : news.junk) (void)store::move_to_role_folder(state, id, "junk", now - store::kUndoWindowSeconds);
  for (const auto& [id, headers] : news.rule_candidates)
    LP_CO_TRY(rules::apply_rules(state, settings.rules, account_id, id, headers, store::unix_now()));
  if (!news.notify.empty()) sink.new_mail(account_id, std::move(news.notify));
  co_return Status{};
}

asio::awaitable<Status> sync_folders(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink,
                                     FolderMemory& memory) {
  LP_CO_ASSIGN(auto folders, co_await sync_folder_list(state, session, account_id, sink));
  memory.keep_only(folders);
  for (const auto& folder : folders) {
    LP_CO_TRY(co_await sync_folder(state, session, account_id, sink, folder, memory));
    if (imap::is_inbox_path(folder.path))
      LP_CO_TRY(co_await prefetch_bodies(sink, account_id, 0, state, session, kInboxPrefetchLimit));
  }
  co_return Status{};
}

}  // namespace larkpost::sync
