#pragma once
// The registry of running sync loops: one wake-up signal per account in the state's sync_workers.
#include "app/app.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace larkpost {

// Registers a fresh wake-up signal for the account (replacing an older one) and starts its loop.
void start_sync_worker(App& app, int64_t account_id);

// Wakes the account's loop, when it has one.
void wake_sync_worker(AppState& state, int64_t account_id);

// Wakes the listed accounts' loops after `delay`, from a background task.
void delayed_wake_task(App& app, std::vector<int64_t> account_ids, std::chrono::steady_clock::duration delay);

}  // namespace larkpost
