#pragma once
// The account's sync loop: while the account exists, run a round; when the round fails, report
// the failure as "sync-progress" with phase "error" and wait 30 s or for a wake-up, then retry.
#include "app/app.h"
#include "db/connection.h"
#include "sync/replay.h"
#include "sync/round.h"

#include <asio/awaitable.hpp>

#include <cstdint>

namespace larkpost::sync {

Result<bool> account_exists(db::Connection& conn, int64_t account_id);

asio::awaitable<void> run_account_sync_loop(App& app, int64_t account_id, WakeSignalPtr wake, RoundSteps steps,
                                            SyncTimes times);

// The round's steps as the shipped program runs them; `drafts` carries out the draft operations.
RoundSteps program_round_steps(App& app, DraftReplay drafts = {});

// The loop the program's App starts for each account (BackgroundTasks::account_loop).
std::function<asio::awaitable<void>(App&, int64_t, WakeSignalPtr)> account_loop_task(SyncTimes times = {},
                                                                                     DraftReplay drafts = {});

}  // namespace larkpost::sync
