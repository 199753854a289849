// The account loop: errors as events, the 30-second retry (shortened here), wake-ups, recovery,
// and the end of the loop when its account goes.
#include "sync/loop.h"
#include "sync/sessions.h"
#include "sync_fixture.h"

#include "accounts/removal.h"
#include "app/sync_workers.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <thread>

namespace larkpost::sync {
namespace {

using namespace std::chrono_literals;

// Each test starts its loops through the App, as set-up and add_account do.
class Loop : public SyncTest {
 protected:
  Loop()
      : SyncTest(BackgroundTasks{{}, [this](App& app, int64_t id, WakeSignalPtr wake) {
                                   return run_account_sync_loop(app, id, std::move(wake), steps_, times_);
                                 }}) {}

  void SetUp() override {
    SyncTest::SetUp();
    steps_.open_session = [this](int64_t id) -> asio::awaitable<Result<imap::SessionPtr>> {
      ++opened_;
      if (server_down_) co_return error(ErrorKind::Transient, "io: Connection refused");
      co_return co_await open_account_session(app_, id);
    };
  }

  RoundSteps steps_;
  SyncTimes times_;
  std::atomic<bool> server_down_{false};
  std::atomic<int> opened_{0};
};

TEST_F(Loop, AFailingServerIsReportedAtEachTryAndTheLoopRecovers) {
  server_down_ = true;
  times_.retry_after_failure = 300ms;
  int64_t id = add_account();
  start_sync_worker(app_, id);
  // Tried again after each wait, with one "error" event per failed round.
  ASSERT_TRUE(desktop_.wait_for(progress(id, "error", "io: Connection refused"), 3));

  server_down_ = false;
  ASSERT_TRUE(desktop_.wait_for(progress(id, "idle")));
  const size_t errors = desktop_.count(progress(id, "error", "io: Connection refused"));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(desktop_.count(progress(id, "error", "io: Connection refused")), errors);
}

TEST_F(Loop, SyncNowRetriesAtOnceInsteadOfAfterTheWait) {
  server_down_ = true;
  times_.retry_after_failure = 1h;
  int64_t id = add_account();
  start_sync_worker(app_, id);
  ASSERT_TRUE(desktop_.wait_for(progress(id, "error", "io: Connection refused")));
  server_down_ = false;
  state_->sync_now();
  EXPECT_TRUE(desktop_.wait_for(progress(id, "idle"), 1, 10s));
}

TEST_F(Loop, RemovingTheAccountEndsItsLoopBeforeAnyRowGoes) {
  // The loop's round holds its first pass open; when it is cut short, the account must still be there.
  std::atomic<int> seen_at_end{-1};
  std::atomic<bool> in_pass{false};
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  };
  steps_.sync_folders = [&](SyncEventSink&, int64_t id, imap::Session&) -> asio::awaitable<Status> {
    AtEnd at_end{[&, id] { seen_at_end = account_row_exists(id) ? 1 : 0; }};
    in_pass = true;
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    co_await forever.async_wait(asio::use_awaitable);
    co_return Status{};
  };
  int64_t id = add_account();
  start_sync_worker(app_, id);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!in_pass && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);

  auto removed = run(accounts::remove_account(app_, state_, id));
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(seen_at_end, 1);
  EXPECT_FALSE(account_row_exists(id));
  EXPECT_EQ(find_account_worker(*state_, id), nullptr);
  for (const auto& [name, payload] : desktop_.events())
    EXPECT_EQ(payload.find(R"("phase":"error")"), std::string::npos) << payload;
  // No further round starts for the removed account.
  const int opened = opened_;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(opened_, opened);
}

TEST_F(Loop, AnAccountThatIsGoneEndsTheLoopSilently) {
  times_.retry_after_failure = 1h;
  start_sync_worker(app_, 42);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(opened_, 0);
  EXPECT_TRUE(desktop_.events().empty());
}

}  // namespace
}  // namespace larkpost::sync
