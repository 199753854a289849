/*
 * Runs setup_app against a temporary home, an in-memory keyring and a recording desktop, then
 * checks what the start left behind: database, settings, folders, windows and sync workers. A test
 * builds a Harness, may seed the database or folders of an earlier run, and only then calls
 * start(). On success the results are read through app->state(), which stays empty when setup
 * fails. The account loop is replaced by one that notes its id under started_lock and ends, so the
 * tests can count loop starts without a mail server.
 */
#include "program/setup.h"
#include "app/sync_workers.h"
#include "db/database.h"
#include "db/schema.h"
#include "db/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace larkpost {
namespace {
namespace fs = std::filesystem;
using testing::RecordingDesktop;
using testing::TempHome;

// Members are destroyed in reverse order, so app goes before the desktop, keyring and runtime it
// was built from.
struct Harness {
  TempHome home;
  Runtime runtime{2};
  platform::MemoryKeyring keyring;
  RecordingDesktop desktop;
  std::mutex started_lock;
  std::condition_variable loop_started;
  std::vector<int64_t> loops_started;
  std::unique_ptr<App> app;

  Harness() {
    BackgroundTasks tasks;
    // The noted id and the notification belong together under the lock: loops() waits on the same
    // condition variable from the test's thread while this runs on the runtime.
    tasks.account_loop = [this](App&, int64_t id, WakeSignalPtr) -> asio::awaitable<void> {
      std::lock_guard g(started_lock);
      loops_started.push_back(id);
      loop_started.notify_all();
      co_return;
    };
    app = std::make_unique<App>(runtime, keyring, desktop, tasks);
  }

  // The hour's hold outlasts a test, so by default loops start only when start_held_sync_loops is
  // called. A test of the timed start passes a short hold instead.
  Status start(const std::vector<std::string>& args = {"larkpost"},
               std::chrono::steady_clock::duration sync_hold = std::chrono::hours(1)) {
    return setup_app(*app, args, sync_hold);
  }

  // Waits up to 10 s for `count` loops to have started; answers the ids started, sorted.
  std::vector<int64_t> loops(size_t count) {
    std::unique_lock g(started_lock);
    // After the 10 s the ids seen so far are returned anyway, so a missing loop shows as a failed
    // comparison and not as a hang. With a count of 0 the condition holds at once and this is a
    // plain snapshot.
    loop_started.wait_for(g, std::chrono::seconds(10), [&] { return loops_started.size() >= count; });
    auto ids = loops_started;
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Prepares a database of an earlier run with the given statements.
  void seed(const std::string& sql) {
    fs::create_directories(home.data_dir());
    auto path = home.data_dir() / "larkpost.db";
    // The key goes into the harness's own keyring, where start() later finds it; a database
    // without its key would stop the setup. The connection closes at the end of this function,
    // before the program opens the same file.
    auto key = db::load_or_create_database_key(keyring, path).value();
    auto conn = db::open_database(path, key).value();
    ASSERT_TRUE(conn.execute_batch(sql).ok());
  }
};

TEST(Setup, FirstStartCreatesEverythingAndShowsTheWindow) {
  Harness h;
  // A leftover from an earlier run, there before the start so that its removal can be seen.
  fs::create_directories(h.home.cache_dir() / "opened-attachments");
  std::ofstream(h.home.cache_dir() / "opened-attachments" / "old.pdf") << "x";
  ASSERT_TRUE(h.start().ok());
  auto state = h.app->state();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->has_tray);
  EXPECT_EQ(h.desktop.windows_shown, 1);
  EXPECT_EQ(h.desktop.start_at_login, std::vector<bool>{true});
  EXPECT_TRUE(fs::exists(h.home.data_dir() / "larkpost.db"));
  EXPECT_FALSE(fs::exists(h.home.cache_dir() / "opened-attachments"));
  // The mail's folders and file are the user's alone, whatever the umask let others see.
  for (const auto& [path, mode] : {std::pair{h.home.data_dir(), fs::perms::owner_all},
                                   {h.home.cache_dir(), fs::perms::owner_all},
                                   {h.home.data_dir() / "larkpost.db", fs::perms::owner_read | fs::perms::owner_write}})
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, mode) << path;
  auto db = state->db.lock();
  // The lock is held to the end of the test, and the queries below go through it.
  EXPECT_EQ(db::query_single_integer(*db, "user_version").value(), db::kSchemaVersion);
  EXPECT_EQ(db::read_setting(*db, "usage_choice_kept").value(), std::optional<std::string>("yes"));
  EXPECT_EQ(db::read_setting(*db, "usage_stats").value(), std::nullopt);  // a new user is asked first
}

TEST(Setup, StartsWithoutItsCacheFolder) {
  Harness h;
  // A file where the cache folder belongs: it cannot be made, and only opened attachments need it.
  fs::create_directories(h.home.cache_dir().parent_path());
  std::ofstream(h.home.cache_dir()) << "not a folder";
  ASSERT_TRUE(h.start().ok());
  EXPECT_TRUE(h.app->state());
  EXPECT_EQ(h.desktop.windows_shown, 1);
}

TEST(Setup, HiddenStartNeedsATrayIcon) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> tray_error;
    int windows;
  };
  // Only the exact word with a working tray gives 0 windows. With a tray error the window is shown
  // even though hiding was asked for, as nothing else would lead the user to it.
  for (const auto& c : std::vector<Case>{{{"larkpost", "--hidden"}, std::nullopt, 0},
                                         {{"larkpost", "--hidden"}, "no StatusNotifier host", 1},
                                         {{"larkpost", "--Hidden"}, std::nullopt, 1},
                                         {{"larkpost", "--hidden=1"}, std::nullopt, 1}}) {
    Harness h;
    h.desktop.tray_error = c.tray_error;
    ASSERT_TRUE(h.start(c.args).ok());
    EXPECT_EQ(h.desktop.windows_shown, c.windows) << c.args[1];
    // Whether there is a tray follows from the desktop's answer alone, not from the arguments.
    EXPECT_EQ(h.app->state()->has_tray.load(), !c.tray_error);
  }
}

TEST(Setup, StartAtLoginIsAppliedEveryTimeAndOnlyExactOffDisablesIt) {
  for (auto [stored, enabled] :
       std::vector<std::pair<const char*, bool>>{{"off", false}, {"OFF", true}, {"on", true}}) {
    Harness h;
    h.seed(std::string("INSERT INTO settings (key, value) VALUES ('start_at_login', '") + stored + "')");
    ASSERT_TRUE(h.start().ok());
    // A vector of one element also shows that the setting was applied exactly once in this start.
    EXPECT_EQ(h.desktop.start_at_login, std::vector<bool>{enabled}) << stored;
  }
}

TEST(Setup, AccountsGetTheirKeyringEntryMovedAndOneSyncWorkerEach) {
  Harness h;
  h.seed(
      "INSERT INTO accounts (id, address, kind, position) VALUES (5, 'b@x.org', 'imap', 2), (9, 'a@x.org', 'imap', 1);"
      "INSERT INTO settings (key, value) VALUES ('onboarded', 'yes')");
  // The write answers with an error or nothing, so false means it was stored.
  ASSERT_FALSE(h.keyring.write("Tidewell", "a@x.org", "pw"));
  ASSERT_TRUE(h.start().ok());
  // std::get throws when the read gave something other than a string, so an entry that was not
  // moved fails the test here.
  EXPECT_EQ(std::get<std::string>(h.keyring.read("Larkpost", "a@x.org")), "pw");
  auto registered = h.app->state()->sync_workers.with([](auto& m) {
    std::vector<int64_t> ids;
    ids.reserve(m.size());
    for (auto& [id, worker] : m) ids.push_back(id);
    return ids;
  });
  // Both workers are registered during setup, although their loops are still held back for an
  // hour.
  EXPECT_EQ(registered, (std::vector<int64_t>{5, 9}));
  auto db = h.app->state()->db.lock();
  // The seeded 'onboarded' makes this an existing user: with no stored choice the setting becomes
  // "on", whereas a first start leaves it unset.
  EXPECT_EQ(db::read_setting(*db, "usage_stats").value(), std::optional<std::string>("on"));
}

// The loops wait for the page's first list, start once, and skip an account removed meanwhile;
// without a word from the page they start by themselves.
TEST(Setup, SyncLoopsStartOnceWhenThePageHasDrawnItsFirstList) {
  const char* two_accounts =
      "INSERT INTO accounts (id, address, kind, position) VALUES (5, 'b@x.org', 'imap', 2), (9, 'a@x.org', 'imap', 1)";
  Harness h;
  h.seed(two_accounts);
  ASSERT_TRUE(h.start().ok());
  // Time for a loop that starts too early to show itself, since loops(0) does not wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(h.loops(0).empty());
  // Removed between setup and release: account 9 was held like 5 but must not start any more.
  forget_account_worker(*h.app->state(), 9);
  start_held_sync_loops(*h.app);
  start_held_sync_loops(*h.app);
  EXPECT_EQ(h.loops(1), std::vector<int64_t>{5});
  // A second start of account 5 gets time to arrive before the runtime stops; it would make the
  // list {5, 5}.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  h.runtime.stop();
  EXPECT_EQ(h.loops(1), std::vector<int64_t>{5});

  Harness unheard;
  unheard.seed(two_accounts);
  // Nobody releases these loops, so both ids can only come from the 50 ms hold running out.
  ASSERT_TRUE(unheard.start({"larkpost"}, std::chrono::milliseconds(50)).ok());
  EXPECT_EQ(unheard.loops(2), (std::vector<int64_t>{5, 9}));
}

TEST(Setup, LegacyRawFolderIsRemovedOnlyWhenEmpty) {
  Harness h;
  fs::create_directories(h.home.data_dir() / "raw");
  ASSERT_TRUE(h.start().ok());
  EXPECT_FALSE(fs::exists(h.home.data_dir() / "raw"));

  Harness full;
  fs::create_directories(full.home.data_dir() / "raw");
  std::ofstream(full.home.data_dir() / "raw" / "1.eml") << "x";
  ASSERT_TRUE(full.start().ok());
  EXPECT_TRUE(fs::exists(full.home.data_dir() / "raw" / "1.eml"));
}

TEST(Setup, MissingKeyStopsBeforeAnythingIsShown) {
  Harness h;
  fs::create_directories(h.home.data_dir());
  // A database file exists but the keyring is empty. Setup has to refuse, since a newly made key
  // could not open the old mail.
  std::ofstream(h.home.data_dir() / "larkpost.db") << std::string(64, 'x');
  auto failed = h.start();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("The key for the mail database is missing"), std::string::npos);
  EXPECT_FALSE(h.app->state());
  EXPECT_EQ(h.desktop.windows_shown, 0);
}

TEST(Setup, ForgetsOldPickedFilesThatNoDraftNeeds) {
  Harness h;
  // Three files: one old but named in a draft, one old and unused, one picked just now. The draft
  // holds the first path as JSON, where its quotes are written \", so a plain search for the path
  // in the content would not find it.
  h.seed(
      "INSERT INTO accounts (id, address, kind) VALUES (1, 'a@x.org', 'imap');"
      "INSERT INTO drafts (account_id, content, updated_at) VALUES (1, '{\"files\":[\"/home/u/keep "
      "\\\"me\\\".pdf\"]}', 0);"
      "INSERT INTO picked_files (path, picked_at) VALUES ('/home/u/keep \"me\".pdf', 0), ('/home/u/old.pdf', 0),"
      " ('/home/u/recent.pdf', strftime('%s', 'now'));");
  ASSERT_TRUE(h.start().ok());
  auto db = h.app->state()->db.lock();
  auto paths = db->query_all("SELECT path FROM picked_files ORDER BY path", [](const db::Row& r) { return r.text(0); });
  EXPECT_EQ(paths.value(), (std::vector<std::string>{"/home/u/keep \"me\".pdf", "/home/u/recent.pdf"}));
}

}  // namespace
}  // namespace larkpost
