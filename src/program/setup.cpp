#include "program/setup.h"

#include "accounts/accounts.h"
#include "actions/opened_attachments.h"
#include "actions/picked_files.h"
#include "app/sync_workers.h"
#include "db/database.h"
#include "db/settings.h"
#include "platform/paths.h"
#include "program/entry.h"
#include "stats/usage_choice.h"

#include <openssl/ssl.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace larkpost {
namespace fs = std::filesystem;

namespace {

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Status setup_app(App& app, const std::vector<std::string>& args,
                 std::chrono::steady_clock::duration longest_sync_hold) {
  LP_ASSIGN(fs::path data_dir, platform::data_dir());
  db::migrate_old_data_dir(data_dir);
  LP_TRY(platform::make_private_dir(data_dir));
  std::error_code ec;
  // The old "raw" folder is no longer used; fs::remove only removes it while empty.
  fs::remove(data_dir / "raw", ec);
  actions::remove_opened_attachments();
  // Opened attachments and the tray's picture are written below the cache folder. Mail can be
  // read without it: opening an attachment says why it cannot, when the user asks for it.
  if (auto cache = platform::cache_dir()) {
    if (auto made = platform::make_private_dir(*cache); !made)
      std::fprintf(stderr, "Opened attachments cannot be kept: %s\n", made.error().c_str());
  }
  // One process-wide TLS setup, so IMAP, SMTP and HTTPS share the same provider.
  OPENSSL_init_ssl(0, nullptr);

  const fs::path db_path = data_dir / db::kDatabaseFile;
  db::Connection conn;
  std::unique_ptr<db::Checkpointer> checkpointer;
  {
    LP_ASSIGN(std::string key, db::load_or_create_database_key(app.keyring(), db_path));
    // Indexing stored mail for search, once, can take a while on a large mailbox: after the
    // first second, say how far it has come.
    const auto started = std::chrono::steady_clock::now();
    int last_told = -1;
    auto opened = db::open_database(db_path, key, [&](int64_t done, int64_t total) {
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1) || percent / 10 == last_told) return;
      last_told = percent / 10;
      std::fprintf(stderr, "Preparing search: %d%%\n", percent);
    });
    if (opened) {
      conn = std::move(opened).value();
      // Without it SQLite copies the log itself, inside the commits.
      if (auto started = db::Checkpointer::start(db_path, key, conn)) {
        checkpointer = std::move(started).value();
      } else {
        std::fprintf(stderr, "The database log is copied inside commits: %s\n", started.error().c_str());
      }
    }
    // The key is not needed once the connections are keyed; wipe our copy of it.
    std::fill(key.begin(), key.end(), '\0');
    if (!opened) return std::move(opened).take_error();
  }
  LP_TRY(stats::init_usage_stats_choice(conn));
  (void)actions::forget_old_picked_files(conn, unix_now());
  LP_ASSIGN(auto accounts, accounts::query_accounts(conn));

  auto start_at_login = db::read_setting(conn, "start_at_login");
  app.desktop().set_start_at_login(!(start_at_login && *start_at_login && **start_at_login == "off"));
  for (const auto& account : accounts) db::migrate_keyring_entry(app.keyring(), account.address);

  auto state =
      std::make_shared<AppState>(db::DbHandle(std::move(conn), std::move(checkpointer)), app.runtime().executor());
  app.set_state(state);

  if (auto tray = app.desktop().build_tray(app)) {
    state->has_tray = true;
  } else {
    std::fprintf(stderr, "No tray icon: %s\n", tray.error().c_str());
  }
  if (!(started_hidden(args) && state->has_tray)) app.desktop().show_main_window();

  if (app.background().ticker) app.runtime().spawn(app.background().ticker(app));
  if (accounts.empty()) return {};
  // A round's first look at a full mailbox holds the database for long stretches: the page's first
  // reads, which the window waits for, go first. The workers exist at once, so a wake or a removal
  // in the meantime finds them.
  state->held_sync_loops.with([&](auto& held) {
    for (const auto& account : accounts) {
      account_worker(*state, account.id);
      held.push_back(account.id);
    }
  });
  app.runtime().spawn([](App& app, std::chrono::steady_clock::duration hold) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, hold);
    co_await timer.async_wait(asio::use_awaitable);
    start_held_sync_loops(app);
  }(app, longest_sync_hold));
  return {};
}

void start_held_sync_loops(App& app) {
  auto state = app.state();
  if (!state) return;
  const auto held = state->held_sync_loops.with([](auto& ids) { return std::exchange(ids, {}); });
  for (int64_t id : held) {
    if (find_account_worker(*state, id)) start_sync_worker(app, id);
  }
}

}  // namespace larkpost
