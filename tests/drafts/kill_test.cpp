// A process killed while the page saves a draft every moment: everything the page was told was
// saved is in the database when it is opened again, and the file is sound.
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

namespace larkpost::drafts {
namespace {

const std::string kKey(64, 'd');

struct Report {
  int64_t draft_id;
  int64_t revision;
};

// Saves the draft again and again as the composer does, writing each answered save to `fd`.
[[noreturn]] void save_forever(const std::filesystem::path& path, int fd) {
  auto conn = db::open_database(path, kKey);
  if (!conn) ::_exit(3);
  Runtime runtime{1};
  platform::MemoryKeyring keyring;
  testing::RecordingDesktop desktop;
  App app(runtime, keyring, desktop);
  app.set_state(std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime.executor()));
  register_commands(app.commands());
  nlohmann::json args = {{"id", nullptr}, {"accountId", 1}, {"messageId", nullptr}};
  for (int64_t revision = 1;; ++revision) {
    args["content"] = nlohmann::json{{"html", std::string(2000, 'x')}, {"revision", revision}}.dump();
    bool ok = false;
    std::string answer;
    dispatch_command(app, "save_draft", args.dump(), [&](bool good, std::string text) {
      ok = good;
      answer = std::move(text);
    });
    if (!ok) ::_exit(4);
    args["id"] = std::stoll(answer);
    const Report report{std::stoll(answer), revision};
    if (::write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) ::_exit(5);
  }
}

TEST(DraftSaveUnderKill, NothingAnsweredAsSavedIsLost) {
  for (int saves_before_kill : {1, 40, 300}) {
    testing::TempDir dir;
    const auto path = dir / "larkpost.db";
    {
      auto conn = db::open_database(path, kKey);
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(conn->execute("INSERT INTO accounts (id, address, kind) VALUES (1, 'me@x.org', 'imap')"));
    }
    std::array<int, 2> fds{};
    ASSERT_EQ(::pipe(fds.data()), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      save_forever(path, fds[1]);
    }
    ::close(fds[1]);
    Report last{0, 0};
    Report report{};
    int read = 0;
    while (::read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
      last = report;
      if (++read == saves_before_kill) ::kill(child, SIGKILL);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself: " << status;
    ASSERT_GE(read, saves_before_kill);

    auto conn = db::open_database(path, kKey);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(conn->query_row("PRAGMA integrity_check", [](const db::Row& r) { return r.text(0); }).value(), "ok");
    auto stored = conn->query_row(
        "SELECT json_extract(content, '$.revision') FROM drafts WHERE id = ?1",
        [](const db::Row& r) { return r.int64(0); }, last.draft_id);
    ASSERT_TRUE(stored) << "draft " << last.draft_id << " is gone: " << stored.error();
    EXPECT_GE(*stored, last.revision) << "after " << saves_before_kill << " saves";
    EXPECT_EQ(conn->query_row("SELECT count(*) FROM drafts", [](const db::Row& r) { return r.int64(0); }).value(), 1);
  }
}

}  // namespace
}  // namespace larkpost::drafts
