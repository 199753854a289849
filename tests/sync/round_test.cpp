// The sync round's order, its waits and its failures, over a real Dovecot session, with the
// engine's steps replaced by recording ones.
#include "sync/round.h"
#include "sync/loop.h"
#include "sync/sessions.h"
#include "sync_fixture.h"

#include "store/clock.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

namespace larkpost::sync {
namespace {

class Round : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    account_ = add_account();
    wake_ = std::make_shared<WakeSignal>(runtime_.executor());
    steps_.open_session = [this](int64_t id) { return open_account_session(app_, id); };
    steps_.sync_folders = [this](SyncEventSink&, int64_t, imap::Session&, FolderMemory&) -> asio::awaitable<Status> {
      int pass = ++passes_;
      if (on_pass_) on_pass_(pass);
      co_return Status{};
    };
  }

  // Starts the round; its failure arrives through the returned future.
  std::future<Error> start(SyncTimes times = {}) {
    return asio::co_spawn(asio::make_strand(runtime_.executor()), run_sync_round(app_, account_, wake_, steps_, times),
                          asio::use_future);
  }
  bool passes_reach(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (passes_ < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return passes_ >= n;
  }

  int64_t account_ = 0;
  WakeSignalPtr wake_;
  RoundSteps steps_;
  std::atomic<int> passes_{0};
  std::function<void(int)> on_pass_;
};

TEST_F(Round, QuietPassesWaitInIdleUntilWokenOrTheServerHasNews) {
  // A wake given during the second pass (sync now pressed mid-pass) ends only the next wait.
  on_pass_ = [this](int pass) {
    if (pass == 2) wake_->signal();
  };
  auto ended = start();
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle")));
  EXPECT_EQ(passes_, 1);

  const auto woken_at = std::chrono::steady_clock::now();
  wake_->signal();
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle"), 3));
  EXPECT_LT(std::chrono::steady_clock::now() - woken_at, std::chrono::seconds(5));
  EXPECT_EQ(passes_, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(passes_, 3);

  // New mail delivered by another client ends the IDLE, and the next pass follows.
  auto other = login();
  ASSERT_TRUE(run(other->append("INBOX", "", "Subject: hi\r\n\r\nhello\r\n")));
  ASSERT_TRUE(passes_reach(4));
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(Round, MailArrivingAfterThePassLookedAtInboxStartsTheNextPassWithoutWaiting) {
  // IDLE starts from what the SELECT before it saw, so mail delivered between the pass's look at
  // INBOX and that SELECT is no news to it: without a check the round would wait out the limit.
  auto other = login();
  steps_.sync_folders = [&](SyncEventSink&, int64_t, imap::Session& session, FolderMemory&) -> asio::awaitable<Status> {
    LP_CO_TRY(co_await session.select("INBOX"));
    if (++passes_ == 1) LP_CO_TRY(co_await other->append("INBOX", "", "Subject: late\r\n\r\nlate\r\n"));
    co_return Status{};
  };
  SyncTimes times;
  times.idle_limit = std::chrono::hours(1);
  start(times);
  ASSERT_TRUE(passes_reach(2));
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle"), 2));
  // The second pass saw the mail itself: the round then waits in IDLE.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(passes_, 2);
}

TEST_F(Round, WithoutIdleTheRoundSleepsUntilWoken) {
  // The server offers no IDLE: the round sends nothing between passes but the capability question.
  using testing::C;
  using testing::S;
  testing::ScriptedServer server({S("* OK ready"), C("A1 LOGIN"), S("A1 OK signed in"), C("A2 CAPABILITY"),
                                  S("* CAPABILITY IMAP4rev1"), S("A2 OK done"), C("A3 CAPABILITY"),
                                  S("* CAPABILITY IMAP4rev1"), S("A3 OK done")});
  steps_.open_session = [&server](int64_t) {
    return imap::connect_imap({"127.0.0.1", server.port(), net::Security::None, "alice"}, net::Password{"secret"});
  };
  SyncTimes times;
  times.sleep_without_idle = std::chrono::hours(1);
  start(times);
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle")));
  wake_->signal();
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle"), 2, std::chrono::seconds(5)));
  EXPECT_EQ(server.mismatch(), "");
  EXPECT_EQ(passes_, 2);
}

TEST_F(Round, RemainingWorkStartsTheNextPassWithoutIdle) {
  std::atomic<int> backfills{0}, prefetches{0};
  steps_.backfill_auth = [&](int64_t, imap::Session&) -> asio::awaitable<Result<bool>> {
    co_return ++backfills < 2;  // work remains after the first pass only
  };
  steps_.prefetch_bodies = [&](SyncEventSink&, int64_t, int64_t, imap::Session&) -> asio::awaitable<Result<bool>> {
    co_return ++prefetches < 3;  // and bodies after the first two
  };
  start();
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle")));
  EXPECT_EQ(passes_, 3);
  EXPECT_EQ(desktop_.count(progress(account_, "idle")), 1u);
  // Remaining sender-check work says the lists changed; the trusted server did not change here.
  EXPECT_EQ(desktop_.count({"mail-changed", std::to_string(account_)}), 1u);
}

TEST_F(Round, TheFirstFailingStepEndsTheRoundWithItsText) {
  struct Case {
    const char* step;
    std::string text;
  } cases[] = {{"open", "connection lost"},
               {"replay", "io: broken pipe"},
               {"folders", "no response: NONEXISTENT"},
               {"backfill", "database is locked"},
               {"prefetch", "io: reset"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string step = c.step;
    RoundSteps steps = steps_;
    std::atomic<int> later_steps{0};
    std::atomic<int> folder_passes{0};
    auto fail_if = [&](const char* name) -> std::optional<Error> {
      if (step == name) return error(c.text);
      return std::nullopt;
    };
    steps.open_session = [&](int64_t id) -> asio::awaitable<Result<imap::SessionPtr>> {
      if (auto e = fail_if("open")) co_return *e;
      co_return co_await open_account_session(app_, id);
    };
    steps.replay_pending_ops = [&](int64_t, imap::Session&) -> asio::awaitable<Status> {
      if (auto e = fail_if("replay")) co_return *e;
      co_return Status{};
    };
    steps.sync_folders = [&](SyncEventSink&, int64_t, imap::Session&, FolderMemory&) -> asio::awaitable<Status> {
      ++folder_passes;
      if (auto e = fail_if("folders")) co_return *e;
      co_return Status{};
    };
    steps.backfill_auth = [&](int64_t, imap::Session&) -> asio::awaitable<Result<bool>> {
      if (auto e = fail_if("backfill")) co_return *e;
      co_return false;
    };
    steps.prefetch_bodies = [&](SyncEventSink&, int64_t, int64_t, imap::Session&) -> asio::awaitable<Result<bool>> {
      ++later_steps;
      if (auto e = fail_if("prefetch")) co_return *e;
      co_return false;
    };
    auto ended = asio::co_spawn(asio::make_strand(runtime_.executor()),
                                run_sync_round(app_, account_, wake_, steps, {}), asio::use_future);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(ended.get().text, c.text);
    EXPECT_EQ(later_steps, step == "prefetch" ? 1 : 0);
    // The queued work goes out before the folders are read back.
    EXPECT_EQ(folder_passes, step == "open" || step == "replay" ? 0 : 1);
  }
  EXPECT_EQ(desktop_.count(progress(account_, "idle")), 0u);
}

// An answer to a queued change that could not be read used that change's attempt; the session is
// mid-answer, so the pass goes on over a new one and the folders are still read.
TEST_F(Round, AnUnreadableAnswerDuringReplayGoesOnOverANewSession) {
  std::atomic<int> opened{0}, replays{0};
  steps_.open_session = [&](int64_t id) -> asio::awaitable<Result<imap::SessionPtr>> {
    ++opened;
    co_return co_await open_account_session(app_, id);
  };
  steps_.replay_pending_ops = [&](int64_t, imap::Session&) -> asio::awaitable<Status> {
    if (++replays == 1) co_return error(ErrorKind::Protocol, "parse: unreadable");
    co_return Status{};
  };
  start();
  ASSERT_TRUE(desktop_.wait_for(progress(account_, "idle")));
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(passes_, 1);
}

TEST_F(Round, PrefetchGetsTheCutoffOfBodyDaysReadInThePass) {
  exec("INSERT INTO settings (key, value) VALUES ('body_days', '30')");
  std::promise<int64_t> cutoff;
  steps_.prefetch_bodies = [&](SyncEventSink&, int64_t, int64_t given,
                               imap::Session&) -> asio::awaitable<Result<bool>> {
    cutoff.set_value(given);
    co_await wake_->wait();  // holds the round here
    co_return false;
  };
  start();
  auto given = cutoff.get_future();
  ASSERT_EQ(given.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NEAR(static_cast<double>(given.get()), static_cast<double>(store::unix_now() - 30 * 86'400), 60.0);
}

}  // namespace
}  // namespace larkpost::sync
