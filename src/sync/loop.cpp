/*
 * Runs an account's sync from start to stop and supplies the work each round does. The loop checks
 * that the account still exists, hands control to run_sync_round, and regains it only with the
 * error that ended the round. The steps it passes on come from program_round_steps, and
 * account_loop_task ties both together into a function that can be called once per account. Loop
 * and steps each ask App for its state when they need it, and share nothing else but App itself,
 * which must outlive them.
 */
#include "sync/loop.h"

#include "sync/app_event_sink.h"
#include "sync/bodies.h"
#include "sync/messages.h"
#include "sync/sender_checks.h"
#include "sync/sessions.h"

#include <asio/this_coro.hpp>

namespace larkpost::sync {

// EXISTS answers one row whether or not the account is there, so a missing account reads as false
// and an error means the query failed.
Result<bool> account_exists(db::Connection& conn, int64_t account_id) {
  return conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM accounts WHERE id = ?1)", [](const db::Row& r) { return r.boolean(0); },
      account_id);
}

asio::awaitable<void> run_account_sync_loop(App& app, int64_t account_id, WakeSignalPtr wake, RoundSteps steps,
                                            SyncTimes times) {
  for (;;) {
    auto state = app.state();
    if (!state) co_return;
    Result<bool> exists = false;
    {
      // The inner block gives the database lock back before the round is awaited; held across a
      // suspension it would block every other user of the database.
      auto conn = state->db.lock();
      exists = account_exists(*conn, account_id);
    }
    // A removed account, or one that cannot be looked up, ends the loop without a word.
    if (!exists || !*exists) co_return;
    // Dropped so that this coroutine does not hold the state for the whole length of a round.
    state.reset();

    Error failure = co_await run_sync_round(app, account_id, wake, steps, times);
    // A worker being stopped (its account is going) reports nothing: the failure is the stop.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    emit_progress(app, ipc::SyncProgress{account_id, "error", 0, 0, account_failure_text(app, account_id, failure.text)});
    (void)co_await wake->wait_for(times.retry_after_failure);
  }
}

RoundSteps program_round_steps(App& app, DraftReplay drafts) {
  RoundSteps steps;
  steps.open_session = [&app](int64_t account_id) { return open_account_session(app, account_id); };
  // A lambda coroutine reads its captures from the closure, not from its own frame, so the
  // RoundSteps must stay alive until the awaited step has finished.
  steps.replay_pending_ops = [&app, drafts = std::move(drafts)](int64_t account_id,
                                                                imap::Session& session) -> asio::awaitable<Status> {
    auto state = app.state();
    if (!state) co_return error("Larkpost is still starting.");
    LP_CO_TRY(co_await sync::replay_pending_ops(app, *state, session, account_id, drafts));
    co_return Status{};
  };
  steps.sync_folders = [&app](SyncEventSink& sink, int64_t account_id, imap::Session& session,
                              FolderMemory& memory) -> asio::awaitable<Status> {
    auto state = app.state();
    if (!state) co_return error("Larkpost is still starting.");
    co_return co_await sync::sync_folders(*state, session, account_id, sink, memory);
  };
  steps.backfill_auth = [&app](int64_t account_id, imap::Session& session) -> asio::awaitable<Result<bool>> {
    auto state = app.state();
    if (!state) co_return error("Larkpost is still starting.");
    co_return co_await backfill_sender_checks(*state, session, account_id);
  };
  steps.prefetch_bodies = [&app](SyncEventSink& sink, int64_t account_id, int64_t cutoff,
                                 imap::Session& session) -> asio::awaitable<Result<bool>> {
    auto state = app.state();
    if (!state) co_return error("Larkpost is still starting.");
    co_return co_await sync::prefetch_bodies(sink, account_id, cutoff, *state, session, kPrefetchPerPass);
  };
  return steps;
}

std::function<asio::awaitable<void>(App&, int64_t, WakeSignalPtr)> account_loop_task(SyncTimes times,
                                                                                     DraftReplay drafts) {
  // `drafts` is copied on each call, not moved, so the function can start loops for several
  // accounts.
  return [times, drafts = std::move(drafts)](App& app, int64_t account_id, WakeSignalPtr wake) {
    return run_account_sync_loop(app, account_id, std::move(wake), program_round_steps(app, drafts), times);
  };
}

}  // namespace larkpost::sync
