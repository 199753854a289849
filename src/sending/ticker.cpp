/*
 * Runs the periodic work in one endless loop: each tick does the housekeeping, then reads the due
 * outbox rows and hands them to a delivery task of its own. The loop and that task share the
 * `delivering` flag, which keeps a second delivery from starting, and the task wakes the loop when
 * it is done.
 */
#include "sending/ticker.h"

#include "actions/opened_attachments.h"
#include "store/flags.h"

#include <atomic>
#include <memory>

namespace larkpost::sending {

namespace {

void wake_snoozes(App& app, AppState& state, int64_t now) {
  Result<std::vector<int64_t>> woken = [&] {
    auto db = state.db.lock();
    return store::wake_due_snoozes(*db, now);
  }();
  // A failed read is dropped; the next tick asks again.
  if (!woken) return;
  for (int64_t account_id : *woken) (void)app.emit("mail-changed", account_id);
}

// Rows delivered earlier whose removal failed are removed now and never read as due.
Result<std::vector<DueOutboxRow>> pick_due_rows(AppState& state, int64_t now) {
  auto db = state.db.lock();
  auto& delivered = state.outbox_marks.delivered;
  for (auto it = delivered.begin(); it != delivered.end();) {
    if (db->execute("DELETE FROM outbox WHERE id = ?1", *it)) it = delivered.erase(it);
    else ++it;
  }
  LP_ASSIGN(auto rows, due_outbox_rows(*db, now));
  // What is still in `delivered` has been sent but could not be deleted, so reading it as due
  // would send it twice.
  std::erase_if(rows, [&](const DueOutboxRow& row) { return delivered.contains(row.id); });
  return rows;
}

asio::awaitable<void> delivery_task(App& app, StatePtr state, DeliveryOptions delivery, std::vector<DueOutboxRow> rows,
                                    std::shared_ptr<std::atomic<bool>> delivering) {
  co_await deliver_rows(app, state, std::move(delivery), std::move(rows));
  // Cleared before the signal: a tick woken with the flag still set would skip the outbox.
  delivering->store(false);
  // Rows that fell due while this delivery ran go out at once.
  state->ticker_wake->signal();
}

}  // namespace

asio::awaitable<void> run_background_ticker(App& app, TickerOptions options) {
  StatePtr state = app.state();
  auto delivering = std::make_shared<std::atomic<bool>>(false);
  stats::UsageSchedule usage;
  updates::UpdateSchedule update_check;
  for (;;) {
    co_await state->ticker_wake->wait_for(options.period);
    actions::sweep_opened_attachments(options.delivery.now());
    stats::schedule_stats_ping(app, usage, options.usage, options.delivery.now());
    updates::schedule_update_check(app, update_check, options.update_check, options.delivery.now());
    wake_snoozes(app, *state, options.delivery.now());
    if (delivering->load()) continue;
    auto rows = pick_due_rows(*state, options.delivery.now());
    if (!rows || rows->empty()) continue;
    // Set before the spawn, so no later tick can find it clear while the task has yet to start.
    delivering->store(true);
    app.runtime().spawn(delivery_task(app, state, options.delivery, std::move(*rows), delivering));
  }
}

}  // namespace larkpost::sending
