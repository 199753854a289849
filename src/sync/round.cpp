#include "sync/round.h"

#include "accounts/accounts.h"
#include "db/search_merging.h"
#include "db/settings.h"
#include "store/auth_server.h"
#include "store/clock.h"
#include "sync/app_event_sink.h"
#include "sync/bodies.h"
#include "sync/sender_checks.h"

#include <malloc.h>

#include <algorithm>

namespace larkpost::sync {

namespace {

Result<int64_t> read_prefetch_cutoff(AppState& state) {
  std::optional<std::string> body_days;
  {
    auto conn = state.db.lock();
    LP_ASSIGN(body_days, db::read_setting(*conn, "body_days"));
  }
  return prefetch_cutoff(body_days, store::unix_now());
}

// IDLE on INBOX where the server offers it, else a plain sleep; a wake-up ends either at once.
asio::awaitable<Status> wait_for_news(imap::Session& session, WakeSignal& wake, const SyncTimes& times) {
  LP_CO_ASSIGN(std::vector<std::string> capabilities, co_await session.capability());
  if (std::find(capabilities.begin(), capabilities.end(), "IDLE") == capabilities.end()) {
    (void)co_await wake.wait_for(times.sleep_without_idle);
    co_return Status{};
  }
  const std::optional<imap::SelectInfo> at_pass = session.last_select("INBOX");
  LP_CO_ASSIGN(imap::SelectInfo now, co_await session.select("INBOX"));
  // Mail that arrived after the pass looked at INBOX (while other folders were read, say) is
  // not news to IDLE, which starts from what this SELECT saw: the next pass fetches it at once.
  const bool moved_on =
      at_pass &&
      (at_pass->uid_validity != now.uid_validity ||
       (at_pass->uid_next && now.uid_next ? at_pass->uid_next != now.uid_next : at_pass->exists != now.exists));
  if (moved_on) co_return Status{};
  LP_CO_TRY(co_await session.idle(wake, times.idle_limit));
  co_return Status{};
}

}  // namespace

asio::awaitable<Error> run_sync_round(App& app, int64_t account_id, WakeSignalPtr wake, RoundSteps steps,
                                      SyncTimes times) {
  auto state = app.state();
  if (!state) co_return error("Larkpost is still starting.");
  AppEventSink sink(app);

  auto opened = co_await steps.open_session(account_id);
  if (!opened) co_return std::move(opened).take_error();
  imap::SessionPtr session = std::move(opened).value();
  FolderMemory memory;

  for (;;) {
    // The user's changes reach the server before the folders are read back from it.
    if (steps.replay_pending_ops) {
      auto replayed = co_await steps.replay_pending_ops(account_id, *session);
      if (!replayed && replayed.kind() == ErrorKind::Protocol) {
        // The server's answer to one operation could not be read; that operation used an attempt.
        // The session is mid-answer, so the pass goes on over a new one: mail keeps arriving
        // while the operation runs out of attempts.
        session.reset();
        auto reopened = co_await steps.open_session(account_id);
        if (!reopened) co_return std::move(reopened).take_error();
        session = std::move(reopened).value();
      } else if (!replayed) {
        co_return std::move(replayed).take_error();
      }
    }
    if (steps.sync_folders) {
      auto synced = co_await steps.sync_folders(sink, account_id, *session, memory);
      if (!synced) co_return std::move(synced).take_error();
    }

    bool more_auth = false;
    if (steps.backfill_auth) {
      auto backfilled = co_await steps.backfill_auth(account_id, *session);
      if (!backfilled) co_return std::move(backfilled).take_error();
      more_auth = *backfilled;
    }

    auto server_changed = refresh_auth_server(*state, account_id);
    if (!server_changed) co_return std::move(server_changed).take_error();
    if (*server_changed || more_auth) sink.changed(account_id);

    auto cutoff = read_prefetch_cutoff(*state);
    if (!cutoff) co_return std::move(cutoff).take_error();

    bool more_bodies = false;
    if (steps.prefetch_bodies) {
      auto prefetched = co_await steps.prefetch_bodies(sink, account_id, *cutoff, *session);
      if (!prefetched) co_return std::move(prefetched).take_error();
      more_bodies = *prefetched;
    }
    if (more_bodies || more_auth) continue;

    // Whatever the pass wrote without merging it (one message's words, a deletion) is merged
    // before the account waits: a search while it waits finds few segments to read.
    db::merge_search_indexes(state->db);
    emit_progress(app, ipc::SyncProgress{account_id, "idle", 0, 0, ""});
    // A round over a large mailbox leaves much freed memory in the allocator's arenas (the worker
    // threads each have their own); give it back to the system while the account waits for news.
    malloc_trim(0);
    // The same for the database's log, which kept the size the pass's writing gave it.
    state->db.truncate_log();
    auto waited = co_await wait_for_news(*session, *wake, times);
    if (!waited) co_return std::move(waited).take_error();
  }
}

}  // namespace larkpost::sync
