// Racing an operation against a time limit on a runtime with several worker threads.
#include "core/deadline.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <memory>

namespace larkpost {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits `length`; a cancelled wait ends at once.
asio::awaitable<int> wait(Clock::duration length, int answer) {
  asio::steady_timer timer(co_await asio::this_coro::executor, length);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_return ec ? -1 : answer;
}

// Runs a raced wait and tells how it ended and how long it took.
asio::awaitable<std::pair<Deadlined<int>, Clock::duration>> timed(Clock::duration length,
                                                                  std::optional<Clock::duration> limit) {
  auto start = Clock::now();
  auto outcome = co_await with_deadline(wait(length, 7), limit);
  co_return std::pair{outcome, Clock::now() - start};
}

TEST(WithDeadline, GivesTheResultOrNothingOnceTheLimitPassed) {
  Runtime rt(4);
  struct Case {
    Clock::duration length;
    std::optional<Clock::duration> limit;
    Deadlined<int> outcome;
  };
  for (const Case& c : {Case{10ms, 5s, 7}, Case{1h, 50ms, std::nullopt}, Case{30ms, std::nullopt, 7}}) {
    auto [outcome, took] = asio::co_spawn(rt.executor(), timed(c.length, c.limit), asio::use_future).get();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_LT(took, 3s);  // the hour-long wait was cancelled, not waited out
  }
}

// A task started by the runtime runs on a strand, so its races do not leave it; the bare executor
// is no strand, so a race begun there moves to one.
TEST(WithDeadline, ASpawnedTaskRacesOnItsOwnStrand) {
  Runtime rt(4);
  EXPECT_FALSE(is_strand(rt.executor()));
  auto on_strand = std::make_shared<std::promise<bool>>();
  rt.spawn([](std::shared_ptr<std::promise<bool>> result) -> asio::awaitable<void> {
    result->set_value(is_strand(co_await asio::this_coro::executor));
  }(on_strand));
  EXPECT_TRUE(on_strand->get_future().get());
}

}  // namespace
}  // namespace larkpost
