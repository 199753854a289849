/*
 * Tests the runtime together with the two primitives its tasks wait on, WakeSignal and AsyncMutex.
 * Most tests hand a coroutine to run_on, which blocks the test thread until the value arrives.
 * Where the order of events matters, coroutines start on a strand and the test goes on only after
 * reached_first_wait has answered true.
 */
#include "core/runtime.h"
#include "core/async_mutex.h"
#include "core/wake_signal.h"
#include "support/strand_order.h"

#include <gtest/gtest.h>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace larkpost {
namespace {
using namespace std::chrono_literals;
using testing::reached_first_wait;

// Runs a task on the runtime and waits up to ten seconds for its value. A task that throws never
// sets the promise, so it ends in the abort as well.
template <class T>
T run_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> done;
  // The lambda captures nothing and takes everything as parameters, because those are kept in the
  // coroutine frame while the lambda object itself is gone after this statement.
  rt.spawn([](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), done));
  auto f = done.get_future();
  if (f.wait_for(10s) != std::future_status::ready) {
    // Nothing to return and the task still holds our locals: end here rather than hang.
    std::fprintf(stderr, "a task did not finish within 10 s\n");
    std::abort();
  }
  return f.get();
}

// The first wait uses up the stored wake, so the second runs into its 50 ms limit. Had the signals
// been counted, both would be true.
TEST(WakeSignal, KeepsAtMostOneWakeGivenWhileNobodyWaits) {
  Runtime rt(2);
  WakeSignal wake(rt.executor());
  wake.signal();
  wake.signal();  // while busy: still counts as one
  auto woken = run_on(rt, [](WakeSignal& w) -> asio::awaitable<std::pair<bool, bool>> {
    bool first = co_await w.wait_for(5s);
    bool second = co_await w.wait_for(50ms);
    co_return std::pair{first, second};
  }(wake));
  EXPECT_TRUE(woken.first);
  EXPECT_FALSE(woken.second);
}

TEST(WakeSignal, WakesAWaiterFromAnotherThread) {
  Runtime rt(2);
  WakeSignal wake(rt.executor());
  auto line = asio::make_strand(rt.executor());
  auto woken = asio::co_spawn(line, wake.wait(), asio::use_future);
  // A signal given before the wait began would be stored, and the test would pass without a waiter
  // ever being woken.
  ASSERT_TRUE(reached_first_wait(line));
  std::thread([&] { wake.signal(); }).join();
  EXPECT_EQ(woken.wait_for(10s), std::future_status::ready);
}

// A wait that ran out must not leave anything behind that swallows the next signal.
TEST(WakeSignal, StillWakesAfterAWaitThatTimedOut) {
  Runtime rt(2);
  WakeSignal wake(rt.executor());
  EXPECT_FALSE(run_on(rt, wake.wait_for(20ms)));
  wake.signal();
  EXPECT_TRUE(run_on(rt, wake.wait_for(5s)));
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  Runtime rt(4);
  AsyncMutex mutex;
  std::mutex order_lock;
  std::vector<int> order;
  // The guard is handed out of the coroutine to the test thread, so the mutex stays locked after
  // the task has ended.
  auto holder =
      run_on(rt, [](AsyncMutex& m) -> asio::awaitable<AsyncLockGuard> { co_return co_await m.lock(); }(mutex));

  std::vector<std::promise<void>> finished(8);
  // One strand starts the eight tasks in loop order, so they ask for the lock as 0 to 7. On the
  // bare executor four threads could mix that order.
  auto line = asio::make_strand(rt.executor());
  for (int i = 0; i < 8; ++i) {
    asio::co_spawn(
        line,
        [](AsyncMutex& m, int i, std::mutex& ol, std::vector<int>& order,
           std::promise<void>& done) -> asio::awaitable<void> {
          auto guard = co_await m.lock();
          {
            std::lock_guard g(ol);
            order.push_back(i);
          }
          // Keeps the lock across a suspension, giving the others a chance to overtake if the
          // mutex allowed it. The guard is released only when the coroutine ends.
          asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
          co_await t.async_wait(asio::use_awaitable);
          done.set_value();
        }(mutex, i, order_lock, order, finished[i]),
        asio::detached);
  }
  ASSERT_TRUE(reached_first_wait(line));
  EXPECT_TRUE(order.empty());  // all wait for the first holder
  holder.release();
  // Each promise is set after its push, so once all are ready the vector can be read without
  // order_lock.
  for (auto& f : finished) ASSERT_EQ(f.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Runtime, BlockingWorkRunsOffTheWorkers) {
  // With a single worker there is just one thread id to compare against. The second id is taken
  // after the await and shows that the coroutine resumes on the worker, not on the pool thread.
  Runtime rt(1);
  auto main_worker = run_on(rt, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  auto ids = run_on(rt, [](Runtime& rt) -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
    auto pool_thread = co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{pool_thread.value(), std::this_thread::get_id()};
  }(rt));
  EXPECT_NE(ids.first, main_worker);
  EXPECT_EQ(ids.second, main_worker);
}

TEST(Runtime, BlockingWorkKeepsWhatItOwnsAndPassesFailuresOn) {
  Runtime rt(2);
  std::string owned(1000, 'x');  // long enough to live on the heap
  auto back = run_on(rt, [](Runtime& rt, std::string text) -> asio::awaitable<Result<std::string>> {
    // The closure owns the text and is moved into run_blocking, so the other thread does not
    // depend on the parameter.
    auto exclaim = [text = std::move(text)] { return text + "!"; };
    co_return co_await rt.run_blocking(std::move(exclaim));
  }(rt, owned));
  EXPECT_EQ(back.value(), owned + "!");

  // A throw becomes the error; a Result is passed on as it is, not wrapped in another.
  auto failures = run_on(rt, [](Runtime& rt) -> asio::awaitable<std::vector<std::string>> {
    Result<int> thrown = co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk full"); });
    Status refused = co_await rt.run_blocking([]() -> Status { return error("keyring locked"); });
    // Work that returns nothing still yields a Status, which is ok unless it throws.
    Status finished = co_await rt.run_blocking([] {});
    co_return std::vector<std::string>{thrown.error(), refused.error(), finished.ok() ? "ok" : finished.error()};
  }(rt));
  EXPECT_EQ(failures, (std::vector<std::string>{"disk full", "keyring locked", "ok"}));
}

TEST(Runtime, AFailingBackgroundTaskDoesNotStopOthers) {
  // If the exception ended the only worker, the second task would never run and run_on would
  // abort.
  Runtime rt(1);
  rt.spawn([]() -> asio::awaitable<void> {
    // The co_return below is never reached but makes the lambda a coroutine. Without it the throw
    // would happen right here in the test, before spawn is called.
    throw std::runtime_error("boom");
    co_return;
  }());
  EXPECT_EQ(run_on(rt, []() -> asio::awaitable<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace larkpost
