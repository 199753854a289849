/*
 * Keeps one shared worker per account in the state's sync_workers map and runs the account's loop
 * on it. Lookups copy the shared pointer out of the map, so a worker in use survives being erased
 * meanwhile. Starting a loop creates the worker on demand; waking, stopping and returning a
 * session do nothing when there is none, and borrowing then opens a new session.
 */
#include "app/sync_workers.h"

#include "app/commands.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace larkpost {

std::shared_ptr<AccountWorker> find_account_worker(AppState& state, int64_t account_id) {
  return state.sync_workers.with([&](auto& workers) -> std::shared_ptr<AccountWorker> {
    auto it = workers.find(account_id);
    return it == workers.end() ? nullptr : it->second;
  });
}

std::shared_ptr<AccountWorker> account_worker(AppState& state, int64_t account_id) {
  return state.sync_workers.with([&](auto& workers) {
    // Indexing inserts a null pointer for an unknown id; it is filled within the same with call,
    // so later callers share this one worker.
    auto& worker = workers[account_id];
    if (!worker) worker = std::make_shared<AccountWorker>(state.executor);
    return worker;
  });
}

void start_sync_worker(App& app, int64_t account_id) {
  auto state = app.state();
  if (!state) return;
  auto worker = account_worker(*state, account_id);
  // Without a loop factory the worker still stays registered, so sessions can be pooled on it.
  if (!app.background().account_loop) return;
  auto loop = app.background().account_loop(app, account_id, worker->wake());
  // The task keeps the worker alive while its loop runs, even after the registry let go of it.
  app.runtime().spawn([](std::shared_ptr<AccountWorker> worker, asio::awaitable<void> loop) -> asio::awaitable<void> {
    co_await worker->run(std::move(loop));
  }(std::move(worker), std::move(loop)));
}

asio::awaitable<void> stop_sync_worker(AppState& state, int64_t account_id) {
  if (auto worker = find_account_worker(state, account_id)) co_await worker->stop();
}

void forget_account_worker(AppState& state, int64_t account_id) {
  // Moved out of the map so that the signal, and perhaps the worker's destruction, come after the
  // with call.
  std::shared_ptr<AccountWorker> forgotten;
  state.sync_workers.with([&](auto& workers) {
    if (auto it = workers.find(account_id); it != workers.end()) {
      forgotten = std::move(it->second);
      workers.erase(it);
    }
  });
  // A loop still waiting on the signal (one never stopped) finds the account gone when it wakes.
  if (forgotten) forgotten->wake()->signal();
}

void wake_sync_worker(AppState& state, int64_t account_id) {
  if (auto worker = find_account_worker(state, account_id)) worker->wake()->signal();
}

void delayed_wake_task(App& app, std::vector<int64_t> account_ids, std::chrono::steady_clock::duration delay) {
  // The ids and delay are parameters, not captures: the coroutine frame keeps its parameters,
  // while the closure is gone once this statement ends.
  app.runtime().spawn(
      [](App& app, std::vector<int64_t> ids, std::chrono::steady_clock::duration delay) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        // The state is read after the wait, so accounts forgotten in the meantime are skipped.
        if (auto state = app.state())
          for (int64_t id : ids) wake_sync_worker(*state, id);
      }(app, std::move(account_ids), delay));
}

asio::awaitable<Result<imap::SessionPtr>> borrow_session(AppState& state, int64_t account_id,
                                                         const imap::CredentialsProvider& credentials,
                                                         net::TlsTrust trust) {
  // The local pointer keeps the worker and its idle_session alive across the await, even if the
  // account is forgotten meanwhile.
  if (auto worker = find_account_worker(state, account_id))
    co_return co_await imap::take_session(worker->idle_session, account_id, credentials, std::move(trust));
  co_return co_await imap::open_session(account_id, credentials, std::move(trust));
}

asio::awaitable<void> return_session(AppState& state, int64_t account_id, imap::SessionPtr session) {
  if (auto worker = find_account_worker(state, account_id))
    co_await imap::put_back_session(worker->idle_session, std::move(session));
}

void register_sync_commands(CommandRegistry& registry) {
  registry.add<"sync_now">([](AppState& state) { state.sync_now(); });
}

}  // namespace larkpost
