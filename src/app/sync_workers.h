#pragma once
// The registry of account workers in the state's sync_workers: each account's sync loop with its
// wake-up signal, its idle pooled session and its access token.
#include "app/app.h"
#include "imap/pool.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace larkpost {

// The account's worker, or null when it has none.
std::shared_ptr<AccountWorker> find_account_worker(AppState& state, int64_t account_id);
// The account's worker, made (without a loop) when it has none.
std::shared_ptr<AccountWorker> account_worker(AppState& state, int64_t account_id);

// Starts the account's sync loop; an account whose loop already runs keeps it.
void start_sync_worker(App& app, int64_t account_id);

// Ends the account's loop and returns once it has ended; the worker stays registered, loopless.
asio::awaitable<void> stop_sync_worker(AppState& state, int64_t account_id);
// Drops the account's worker with its session and token; wakes for the account do nothing after.
void forget_account_worker(AppState& state, int64_t account_id);

// Wakes the account's loop, when it has one.
void wake_sync_worker(AppState& state, int64_t account_id);

// Wakes the listed accounts' loops after `delay`, from a background task.
void delayed_wake_task(App& app, std::vector<int64_t> account_ids, std::chrono::steady_clock::duration delay);

// The account's pooled session, or a new one; give it back with return_session after success.
asio::awaitable<Result<imap::SessionPtr>> borrow_session(AppState& state, int64_t account_id,
                                                         const imap::CredentialsProvider& credentials,
                                                         net::TlsTrust trust = {});
// Pools the session as the account's idle one; dropped when the account has no worker (removed).
asio::awaitable<void> return_session(AppState& state, int64_t account_id, imap::SessionPtr session);

// Registers sync_now, which wakes every running loop once.
void register_sync_commands(CommandRegistry& registry);

}  // namespace larkpost
