// A process killed while the page saves and discards drafts every moment: everything the page was
// told was saved is in the database when it is opened again, with the server work it needs, and
// the file is sound.
#include "app/commands.h"
#include "app/dispatch.h"
#include "db/database.h"
#include "drafts/commands.h"
#include "platform/desktop_fakes.h"
#include "platform/keyring.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>
#include <tuple>

namespace larkpost::drafts {
namespace {

const std::string kKey(64, 'd');

struct Report {
  int64_t draft_id;
  int64_t revision;
};

// The drafts' commands over the database at `path`, called as the page calls them, inside a child
// process: any failure ends the child.
class ChildApp {
 public:
  explicit ChildApp(const std::filesystem::path& path) {
    auto conn = db::open_database(path, kKey);
    if (!conn) ::_exit(3);
    app_.set_state(std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor()));
    register_commands(app_.commands());
  }

  // The answer of a synchronous command.
  std::string call(std::string_view name, const nlohmann::json& args) {
    bool ok = false;
    std::string answer;
    dispatch_command(app_, name, args.dump(), [&](bool good, std::string text) {
      ok = good;
      answer = std::move(text);
    });
    if (!ok) ::_exit(4);
    return answer;
  }

 private:
  Runtime runtime_{1};
  platform::MemoryKeyring keyring_;
  testing::RecordingDesktop desktop_;
  App app_{runtime_, keyring_, desktop_};
};

template <class Record>
void report(int fd, const Record& record) {
  if (::write(fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) ::_exit(5);
}

// Saves the draft again and again as the composer does, writing each answered save to `fd`.
[[noreturn]] void save_forever(const std::filesystem::path& path, int fd) {
  ChildApp app(path);
  nlohmann::json args = {{"id", nullptr}, {"accountId", 1}, {"messageId", nullptr}};
  for (int64_t revision = 1;; ++revision) {
    args["content"] = nlohmann::json{{"html", std::string(2000, 'x')}, {"revision", revision}}.dump();
    const int64_t id = std::stoll(app.call("save_draft", args));
    args["id"] = id;
    report(fd, Report{id, revision});
  }
}

// Writes a new draft, saves it again and discards it, over and over; draft n carries the Message-ID
// "n@x.org" and each answered first save is written to `fd`.
[[noreturn]] void write_and_discard_forever(const std::filesystem::path& path, int fd) {
  ChildApp app(path);
  const std::string content = nlohmann::json{{"html", std::string(2000, 'x')}}.dump();
  for (int64_t n = 1;; ++n) {
    const int64_t id = std::stoll(app.call("save_draft", {{"id", nullptr},
                                                          {"accountId", 1},
                                                          {"content", content},
                                                          {"messageId", std::to_string(n) + "@x.org"}}));
    report(fd, n);
    app.call("save_draft", {{"id", id}, {"accountId", 1}, {"content", content + " "}, {"messageId", nullptr}});
    app.call("delete_draft", {{"id", id}});
  }
}

// Kills the child that `start` forks `delay` after it has reported `reports` records; answers the
// last record read.
template <class Record>
Record run_until_killed(void (*start)(const std::filesystem::path&, int), const std::filesystem::path& path,
                        int reports, std::chrono::microseconds delay = {}) {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe(fds.data()), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    start(path, fds[1]);
    ::_exit(6);
  }
  ::close(fds[1]);
  Record last{};
  Record record{};
  int read = 0;
  while (::read(fds[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
    last = record;
    if (++read == reports) {
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
  EXPECT_GE(read, reports);
  return last;
}

void make_account(const std::filesystem::path& path) {
  auto conn = db::open_database(path, kKey);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->execute("INSERT INTO accounts (id, address, kind) VALUES (1, 'me@x.org', 'imap')"));
  ASSERT_TRUE(conn->execute("INSERT INTO folders (account_id, path, name, role) VALUES (1, 'Drafts', 'Drafts', "
                            "'drafts')"));
}

int64_t count(db::Connection& conn, const std::string& sql, const std::string& bound) {
  return conn.query_row(sql, [](const db::Row& r) { return r.int64(0); }, bound).value();
}

// Every draft the page was told of is either stored with exactly one queued upload, or gone with
// its server copy's removal queued: never stored without its upload, never gone without a trace.
TEST(DraftWritesUnderKill, ADraftAndItsServerWorkAreWrittenTogether) {
  // Kills land anywhere in the writes of a save or a discard, the same places on every run.
  std::mt19937 random(32);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  for (int run = 0; run < 30; ++run) {
    testing::TempDir dir;
    const auto path = dir / "larkpost.db";
    make_account(path);
    const auto last = run_until_killed<int64_t>(write_and_discard_forever, path, 1 + run % 3,
                                                std::chrono::microseconds(delay_us(random)));

    auto conn = db::open_database(path, kKey);
    ASSERT_TRUE(conn) << conn.error();
    for (int64_t n = 1; n <= last; ++n) {
      const std::string id = std::to_string(n) + "@x.org";
      const int64_t rows = count(*conn, "SELECT count(*) FROM drafts WHERE message_id = ?1", id);
      const int64_t uploads = count(*conn,
                                    "SELECT count(*) FROM pending_ops WHERE kind = 'draft-upload' AND "
                                    "json_extract(payload, '$.draftId') = (SELECT id FROM drafts WHERE message_id = ?1)",
                                    id);
      const int64_t removals = count(*conn,
                                     "SELECT count(*) FROM pending_ops WHERE kind = 'draft-delete' AND "
                                     "json_extract(payload, '$.messageIdHeader') = ?1",
                                     id);
      EXPECT_EQ(std::make_tuple(rows, uploads, removals),
                rows == 1 ? std::make_tuple(1, 1, 0) : std::make_tuple(0, 0, 1))
          << "draft " << n << " of " << last << " in run " << run;
    }
  }
}

TEST(DraftSaveUnderKill, NothingAnsweredAsSavedIsLost) {
  for (int saves_before_kill : {1, 40, 300}) {
    testing::TempDir dir;
    const auto path = dir / "larkpost.db";
    make_account(path);
    const Report last = run_until_killed<Report>(save_forever, path, saves_before_kill);

    auto conn = db::open_database(path, kKey);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(conn->query_row("PRAGMA integrity_check", [](const db::Row& r) { return r.text(0); }).value(), "ok");
    auto stored = conn->query_row(
        "SELECT json_extract(content, '$.revision') FROM drafts WHERE id = ?1",
        [](const db::Row& r) { return r.int64(0); }, last.draft_id);
    ASSERT_TRUE(stored) << "draft " << last.draft_id << " is gone: " << stored.error();
    EXPECT_GE(*stored, last.revision) << "after " << saves_before_kill << " saves";
    EXPECT_EQ(conn->query_row("SELECT count(*) FROM drafts", [](const db::Row& r) { return r.int64(0); }).value(), 1);
    // The newest text never goes without the upload that takes it to the server.
    EXPECT_EQ(conn->query_row(
                      "SELECT count(*) FROM pending_ops WHERE kind = 'draft-upload' AND "
                      "json_extract(payload, '$.draftId') = ?1",
                      [](const db::Row& r) { return r.int64(0); }, last.draft_id)
                  .value(),
              1);
  }
}

}  // namespace
}  // namespace larkpost::drafts
