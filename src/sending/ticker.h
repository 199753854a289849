#pragma once
// The background ticker: about once a second, and at once when ticker_wake is signalled, it wakes
// due snoozes, starts the delivery of due outbox rows, and starts the usage count and the update
// check when they fall due.
#include "app/app.h"
#include "sending/delivery.h"
#include "stats/usage_count.h"
#include "updates/check.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace larkpost::sending {

struct TickerOptions {
  DeliveryOptions delivery;
  std::chrono::steady_clock::duration period = std::chrono::seconds(1);
  stats::UsageCountOptions usage{};
  updates::UpdateCheckOptions update_check{};
};

// Never returns while the runtime runs. The delivery runs as a task of its own, one at a time,
// so a slow server delays neither the snoozes nor the next ticks.
asio::awaitable<void> run_background_ticker(App& app, TickerOptions options = {});

}  // namespace larkpost::sending
