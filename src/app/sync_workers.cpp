#include "app/sync_workers.h"

#include "app/commands.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace larkpost {

void start_sync_worker(App& app, int64_t account_id) {
  auto state = app.state();
  if (!state) return;
  auto wake = std::make_shared<WakeSignal>(app.runtime().executor());
  state->sync_workers.with([&](auto& workers) { workers[account_id] = wake; });
  if (app.background().account_loop) app.runtime().spawn(app.background().account_loop(app, account_id, wake));
}

void wake_sync_worker(AppState& state, int64_t account_id) {
  state.sync_workers.with([&](auto& workers) {
    if (auto it = workers.find(account_id); it != workers.end()) it->second->signal();
  });
}

void delayed_wake_task(App& app, std::vector<int64_t> account_ids, std::chrono::steady_clock::duration delay) {
  app.runtime().spawn(
      [](App& app, std::vector<int64_t> ids, std::chrono::steady_clock::duration delay) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        if (auto state = app.state())
          for (int64_t id : ids) wake_sync_worker(*state, id);
      }(app, std::move(account_ids), delay));
}

void register_sync_commands(CommandRegistry& registry) {
  registry.add<"sync_now">([](AppState& state) { state.sync_now(); });
}

}  // namespace larkpost
