#include "db/db_handle.h"
#include "db/database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace larkpost::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using larkpost::testing::TempDir;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(FairMutex, ServesWaitersInTheOrderTheyAskedAndTheHolderAskingAgainLast) {
  FairMutex mutex;
  std::mutex order_lock;
  std::vector<int> order;
  auto record = [&](int who) {
    std::lock_guard guard(order_lock);
    order.push_back(who);
  };
  mutex.lock();
  std::array<std::atomic<bool>, 4> asking{};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      asking[i] = true;
      mutex.lock();
      record(i);
      mutex.unlock();
    });
    while (!asking[i]) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // from asking to waiting in line
  }
  // A plain mutex would most likely hand it straight back to the thread that just let it go.
  mutex.unlock();
  mutex.lock();
  record(-1);
  mutex.unlock();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, -1}));
}

TEST(FairMutex, KeepsTheLongestHoldAndWhereItWasTakenUntilTakenAndThenStartsAgain) {
  FairMutex mutex;
  mutex.lock();
  mutex.holder_is(FairMutex::Site{"here.cpp", 7});
  std::this_thread::sleep_for(20ms);
  mutex.unlock();
  mutex.lock();
  mutex.unlock();
  const FairMutex::Hold longest = mutex.take_longest_hold();
  EXPECT_GE(longest.length, 20ms);
  EXPECT_STREQ(longest.where.file, "here.cpp");
  EXPECT_EQ(longest.where.line, 7);
  EXPECT_EQ(mutex.take_longest_hold().length, FairMutex::Clock::duration::zero());
}

// A writer that never pauses keeps the log short all the same: one that waits between its
// commits where the sync's writers do, without the log ever being copied under the lock (whose
// flush to disk the window would wait for); one that never waits, under the lock.
TEST(Checkpointer, KeepsTheLogShortUnderAWriterThatNeverPausesAndLeavesTheDatabaseWhole) {
  for (const bool waits : {true, false}) {
    SCOPED_TRACE(waits ? "waiting between commits" : "never waiting");
    TempDir dir;
    const auto path = dir / "larkpost.db";
    const fs::path log = path.string() + "-wal";
    constexpr int kCommits = 400;
    const std::string text(256 * 1024, 'x');
    uintmax_t longest = 0;
    {
      auto conn = open_database(path, kKey).value();
      auto checkpointer = Checkpointer::start(path, kKey, conn).value();
      DbHandle db(std::move(conn), std::move(checkpointer));
      ASSERT_TRUE(db.lock()->execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, data TEXT)").ok());
      for (int n = 0; n < kCommits; ++n) {
        if (waits) db.wait_while_log_catches_up();
        {
          auto c = db.lock();
          ASSERT_TRUE(c->execute("INSERT INTO filler (n, data) VALUES (?1, ?2)", int64_t{n}, text).ok());
        }
        longest = std::max(longest, fs::file_size(log));
        if (waits) {
          EXPECT_FALSE(std::string_view(db.take_longest_hold().where.file).ends_with("checkpointer.cpp")) << n;
        }
      }
    }
    // Every commit went into the log (100 MB in all); it started over again and again.
    EXPECT_LT(longest, 48u << 20);
    // The last connection to close copied the rest and removed the log.
    EXPECT_FALSE(fs::exists(log));
    auto conn = open_database(path, kKey).value();
    auto whole = conn.query_row("SELECT count(*), sum(length(data)) FROM filler",
                                [](const Row& r) { return std::pair(r.int64(0), r.int64(1)); });
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.value(), std::pair(int64_t{kCommits}, int64_t{kCommits} * 256 * 1024));
  }
}

// Once writing pauses, the log is copied and its file cut back to nothing, while the connection
// stays open; the next commit simply writes the log again.
TEST(Checkpointer, CutsTheLogBackWhenAskedAndKeepsEveryRow) {
  TempDir dir;
  const auto path = dir / "larkpost.db";
  const fs::path log = path.string() + "-wal";
  auto conn = open_database(path, kKey).value();
  auto checkpointer = Checkpointer::start(path, kKey, conn).value();
  DbHandle db(std::move(conn), std::move(checkpointer));
  ASSERT_TRUE(db.lock()->execute_batch("CREATE TABLE filler (n INTEGER PRIMARY KEY, data TEXT)").ok());
  const std::string text(64 * 1024, 'x');
  for (int n = 0; n < 40; ++n)
    ASSERT_TRUE(db.lock()->execute("INSERT INTO filler (n, data) VALUES (?1, ?2)", int64_t{n}, text).ok());
  ASSERT_GT(fs::file_size(log), 1u << 20);
  db.truncate_log();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (fs::file_size(log) > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fs::file_size(log), 0u);
  ASSERT_TRUE(db.lock()->execute("INSERT INTO filler (n, data) VALUES (?1, ?2)", int64_t{40}, text).ok());
  auto rows = db.lock()->query_row("SELECT count(*) FROM filler", [](const Row& r) { return r.int64(0); });
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows.value(), 41);
}

}  // namespace
}  // namespace larkpost::db
