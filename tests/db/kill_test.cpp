// The database under kill -9: a child process encrypts a plain database, brings an old schema up to
// date, or commits a stream of writes, and is killed at points spread over that work. Opening the
// file again must then succeed, hold everything that was committed before the kill, and pass the
// engine's integrity check.
#include "db/database.h"
#include "db/schema.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace larkpost::db {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kMessages = 20'000;
constexpr int kKillPoints = 6;

int64_t integer(Connection& conn, const std::string& sql) {
  return conn.query_row(sql, [](const Row& r) { return r.int64(0); }).value();
}

// An account and `kMessages` messages, each with the text the search index takes in.
void fill(Connection& conn) {
  ASSERT_TRUE(conn.execute_batch("BEGIN; INSERT INTO accounts (id, address, kind) VALUES (1, 'me@example.org', 'imap');"
                                 "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', "
                                 "'INBOX', 'inbox');")
                  .ok());
  for (int i = 1; i <= kMessages; ++i) {
    ASSERT_TRUE(conn.execute("INSERT INTO messages (id, account_id, from_address, subject, preview, date) VALUES (?1, "
                             "1, 'sender' || ?1 || '@example.org', 'marker subject ' || ?1, 'preview text of ' || ?1, "
                             "1700000000 + ?1)",
                             int64_t{i})
                    .ok());
  }
  ASSERT_TRUE(conn.execute_batch("COMMIT").ok());
}

// A plain database at the newest schema, or an encrypted one at the first: each is what one of
// the two migrations starts from.
void make_plain_newest(const fs::path& path) {
  auto conn = Connection::open(path.string()).value();
  ASSERT_TRUE(conn.execute_batch("PRAGMA journal_mode = WAL").ok());
  ASSERT_TRUE(migrate_schema(conn).ok());
  fill(conn);
}

void make_encrypted_first(const fs::path& path) {
  auto conn = Connection::open(path.string()).value();
  ASSERT_TRUE(conn.execute_batch("PRAGMA key = \"x'" + kKey + "'\"; PRAGMA journal_mode = WAL;").ok());
  ASSERT_TRUE(conn.execute_batch(schema_script(1) + "PRAGMA user_version = 1;").ok());
  fill(conn);
}

// Runs `work` in a child process; kills it with SIGKILL `after` it started, or lets it finish
// when there is no `after`. The child reports each committed number through the pipe; the answer
// is every number reported and whether the child ended on its own.
struct ChildRun {
  std::set<int64_t> committed;
  bool finished = false;
  Clock::duration took{};
};

ChildRun run_child(const std::function<void(int report)>& work, std::optional<Clock::duration> after) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const char started = 'S';
    if (::write(pipe_fds[1], &started, 1) != 1) ::_exit(3);
    work(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char started = 0;
  EXPECT_EQ(::read(pipe_fds[0], &started, 1), 1);
  const auto start = Clock::now();
  if (after) {
    std::this_thread::sleep_for(*after);
    ::kill(child, SIGKILL);
  }
  ChildRun run;
  int64_t number = 0;
  while (::read(pipe_fds[0], &number, sizeof number) == static_cast<ssize_t>(sizeof number))
    run.committed.insert(number);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.took = Clock::now() - start;
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Opens the file as the program does and checks it whole.
void expect_sound(const fs::path& path, const std::string& point) {
  auto opened = open_database(path, kKey);
  ASSERT_TRUE(opened) << point << ": " << opened.error();
  auto& conn = opened.value();
  EXPECT_EQ(conn.query_row("PRAGMA integrity_check", [](const Row& r) { return r.text(0); }).value(), "ok") << point;
  EXPECT_EQ(integer(conn, "PRAGMA user_version"), kSchemaVersion) << point;
  EXPECT_EQ(integer(conn, "SELECT count(*) FROM messages WHERE subject LIKE 'marker subject %'"), kMessages) << point;
  EXPECT_FALSE(is_plain_sqlite_file(path)) << point;
}

// Kills `open_database` at points spread over the time it takes uninterrupted, each on a fresh
// copy of `start`.
void kill_while_opening(const TempDir& dir, const fs::path& start) {
  auto open_child = [](const fs::path& path) {
    return [path](int) { ::_exit(open_database(path, kKey).ok() ? 0 : 4); };
  };
  const fs::path measured = dir / "measured.db";
  fs::copy_file(start, measured);
  const ChildRun whole = run_child(open_child(measured), std::nullopt);
  ASSERT_TRUE(whole.finished);
  expect_sound(measured, "uninterrupted");
  for (int k = 0; k < kKillPoints; ++k) {
    const fs::path path = dir / ("killed-" + std::to_string(k) + ".db");
    fs::copy_file(start, path);
    const auto after = whole.took * k / kKillPoints;
    (void)run_child(open_child(path), after);
    expect_sound(path, "killed after " + std::to_string(std::chrono::duration<double>(after).count()) + " s");
  }
}

TEST(KillDuringMigration, PlainToEncrypted) {
  TempDir dir;
  make_plain_newest(dir / "start.db");
  kill_while_opening(dir, dir / "start.db");
}

TEST(KillDuringMigration, OldSchemaToNewest) {
  TempDir dir;
  make_encrypted_first(dir / "start.db");
  kill_while_opening(dir, dir / "start.db");
}

TEST(KillDuringWrites, EveryCommittedBatchSurvives) {
  TempDir dir;
  const fs::path path = dir / "larkpost.db";
  { auto created = open_database(path, kKey).value(); }
  // Each batch is one transaction of a few rows; its number is reported once COMMIT returned.
  auto writer = [&path](int report) {
    auto conn = open_database(path, kKey);
    if (!conn) ::_exit(4);
    for (int64_t batch = 1; batch <= 100'000; ++batch) {
      Status done = in_transaction(*conn, [&]() -> Status {
        LP_TRY(conn->execute("INSERT INTO settings (key, value) VALUES ('batch ' || ?1, ?2)", batch,
                             std::string(200, 'x')));
        LP_TRY(
            conn->execute("INSERT INTO accounts (address, kind) VALUES ('a' || ?1 || '@example.org', 'imap')", batch));
        return {};
      });
      if (!done) ::_exit(5);
      if (::write(report, &batch, sizeof batch) != static_cast<ssize_t>(sizeof batch)) ::_exit(6);
    }
  };
  for (int k = 1; k <= kKillPoints; ++k) {
    const ChildRun run = run_child(writer, std::chrono::milliseconds(40 * k));
    ASSERT_FALSE(run.finished) << "the writer finished before it was killed";
    const std::string point = "killed after " + std::to_string(40 * k) + " ms";
    auto conn = open_database(path, kKey);
    ASSERT_TRUE(conn) << point << ": " << conn.error();
    EXPECT_EQ(conn->query_row("PRAGMA integrity_check", [](const Row& r) { return r.text(0); }).value(), "ok") << point;
    // Every batch reported is there whole; at most the one in flight beyond them.
    for (int64_t batch : run.committed) {
      EXPECT_EQ(conn->query_row(
                        "SELECT (SELECT count(*) FROM settings WHERE key = 'batch ' || ?1) + (SELECT count(*) "
                        "FROM accounts WHERE address = 'a' || ?1 || '@example.org')",
                        [](const Row& r) { return r.int64(0); }, batch)
                    .value(),
                2)
          << point << " batch " << batch;
    }
    const int64_t stored = integer(*conn, "SELECT count(*) FROM settings WHERE key LIKE 'batch %'");
    EXPECT_GE(stored, static_cast<int64_t>(run.committed.size())) << point;
    EXPECT_LE(stored, static_cast<int64_t>(run.committed.size()) + 1) << point;
    EXPECT_EQ(stored, integer(*conn, "SELECT count(*) FROM accounts WHERE address LIKE 'a%@example.org'")) << point;
    // The next run starts over on the same file.
    ASSERT_TRUE(conn->execute_batch("DELETE FROM settings WHERE key LIKE 'batch %'; DELETE FROM accounts;").ok());
  }
}

}  // namespace
}  // namespace larkpost::db
