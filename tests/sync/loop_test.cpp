// The account loop: errors as events, the 30-second retry (shortened here), wake-ups, recovery,
// and the end of the loop when its account goes.
#include "sync/loop.h"
#include "sync/sessions.h"
#include "sync_fixture.h"

#include "accounts/removal.h"
#include "app/sync_workers.h"
#include "ipc/server_settings.h"
#include "peers.h"
#include "store/clock.h"
#include "store/moves.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace larkpost::sync {
namespace {

using namespace std::chrono_literals;

// The stub's failure as the error event tells it: a sentence naming the server, the client's text after it.
const std::string kRefusedText = "The connection to localhost broke off: io: Connection refused";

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
  ASSERT_TRUE(desktop_.wait_for(progress(id, "error", kRefusedText), 3));

  server_down_ = false;
  ASSERT_TRUE(desktop_.wait_for(progress(id, "idle")));
  const size_t errors = desktop_.count(progress(id, "error", kRefusedText));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(desktop_.count(progress(id, "error", kRefusedText)), errors);
}

TEST_F(Loop, SyncNowRetriesAtOnceInsteadOfAfterTheWait) {
  server_down_ = true;
  times_.retry_after_failure = 1h;
  int64_t id = add_account();
  start_sync_worker(app_, id);
  ASSERT_TRUE(desktop_.wait_for(progress(id, "error", kRefusedText)));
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
  steps_.sync_folders = [&](SyncEventSink&, int64_t id, imap::Session&, FolderMemory&) -> asio::awaitable<Status> {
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

// The shipped round against a server that refuses every move for a while (a front of Dovecot
// that answers NO [OVERQUOTA]): new mail keeps arriving, the move is given up after its last try
// and told once, and once the server takes moves again the store holds what the server holds.
TEST_F(Loop, AMoveTheServerKeepsRefusingIsToldOnceAndNeverHoldsNewMail) {
  const auto refusing = dir_ / "refusing";
  std::ofstream(refusing).put('x');
  testing::HelperProcess proxy(std::filesystem::path(LARKPOST_SYNC_TEST_DIR) / "refusing_proxy.py",
                               {std::to_string(port("plain")), refusing.string()});
  const int64_t id = add_account();
  ipc::AccountSettings settings{
      net::ServerSettings{"127.0.0.1", proxy.info()["port"].get<uint16_t>(), net::Security::None, "alice"},
      std::nullopt, false};
  exec("UPDATE accounts SET settings = '" + ipc::account_settings_to_json(settings) + "' WHERE id = " +
       std::to_string(id));
  auto server = login();
  ASSERT_TRUE(server);
  auto deliver = [&](const std::string& subject) {
    const std::string message = "From: bob@example.com\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
                                "@x>\r\n\r\nHello\r\n";
    ASSERT_TRUE(testing::run_task(runtime_, server->append("INBOX", "", message)).ok());
  };
  auto server_inbox = [&] {
    EXPECT_TRUE(testing::run_task(runtime_, server->select("INBOX")).ok());
    auto uids = testing::run_task(runtime_, server->uid_search("ALL")).value();
    return std::set<int64_t>(uids.begin(), uids.end());
  };
  auto stored = [&](const std::string& path) {
    auto db = state_->db.lock();
    auto uids = db->query_all(
                      "SELECT coalesce(mf.uid, -1) FROM message_folders mf JOIN folders f ON f.id = mf.folder_id "
                      "WHERE f.account_id = ?1 AND f.path = ?2",
                      [](const db::Row& r) { return r.int64(0); }, id, path)
                    .value();
    return std::set<int64_t>(uids.begin(), uids.end());
  };
  auto wait_until = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return done();
  };
  deliver("first");
  deliver("second");

  steps_ = program_round_steps(app_);
  times_.idle_limit = 200ms;
  times_.retry_after_failure = 200ms;
  start_sync_worker(app_, id);
  ASSERT_TRUE(wait_until([&] { return stored("INBOX") == server_inbox(); }));

  const int64_t first = [&] {
    auto db = state_->db.lock();
    return db->query_row("SELECT message_id FROM message_folders WHERE uid = 1", [](const db::Row& r) { return r.int64(0); })
        .value();
  }();
  ASSERT_TRUE(store::move_to_role_folder(*state_, first, "trash", store::unix_now() - store::kUndoWindowSeconds));
  wake_sync_worker(*state_, id);
  deliver("third");
  // New mail arrives while the move is refused.
  EXPECT_TRUE(wait_until([&] { return stored("INBOX").size() == 2 && stored("INBOX").count(3) == 1; }));

  const std::string notice =
      "A message of alice@example.org could not be moved to Trash on the server, so it is back in Inbox. The "
      "server answered: Quota exceeded";
  EXPECT_TRUE(desktop_.wait_for(progress(id, "error", notice), 1, 30s));
  std::filesystem::remove(refusing);
  deliver("fourth");
  ASSERT_TRUE(wait_until([&] { return stored("INBOX") == server_inbox() && server_inbox().size() == 4; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(stored("INBOX"), server_inbox());
  EXPECT_TRUE(stored("Trash").empty());
  EXPECT_EQ(desktop_.count(progress(id, "error", notice)), 1u);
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
