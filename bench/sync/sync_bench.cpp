// The first sync of an INBOX of N messages (10,000 unless given; 100,000 for the full figure) from
// a private Dovecot into an encrypted database: messages per second until every header is stored,
// beside mbsync (Debian's isync) pulling the same mailbox into a Maildir and a bare reader of the
// same header stream; the longest the database lock was held (the page waits on it), the process's
// peak resident memory after the sync, and the time from an APPEND on the server to "mail-changed"
// through the account loop's IDLE. Each of the three pulls runs three times, taking turns, and its
// fastest run counts; the lock figure is the longest hold of any run.
#include "app/sync_workers.h"
#include "db/database.h"
#include "db/settings.h"
#include "ipc/server_settings.h"
#include "peers.h"
#include "platform/keyring.h"
#include "quiet_desktop.h"
#include "raw_reader.h"
#include "support/test_support.h"
#include "sync/loop.h"
#include "sync/messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;
constexpr const char* kHeaderItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string sample(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n % 97) +
         "@example.com>\r\nTo: bench@example.com\r\nSubject: Benchmark message number " + std::to_string(n) +
         "\r\nMessage-ID: <bench" + std::to_string(n) +
         "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nAuthentication-Results: mx.example.com; spf=pass "
         "smtp.mailfrom=example.com\r\n\r\nBody of message " +
         std::to_string(n) + "\r\n";
}

struct HeadersOnly : sync::SyncEventSink {
  void progress(ipc::SyncProgress p) override {
    if (p.phase == "headers" && p.done == p.total) headers_done = Clock::now();
  }
  void new_mail(int64_t, std::vector<sync::NewMailItem>) override {}
  void changed(int64_t) override {}
  Clock::time_point headers_done;
};

// The page's side of the account loop: when it first went idle, and when mail-changed came.
class LoopWatch : public bench::QuietDesktop {
 public:
  Status emit(std::string_view event, const std::string& payload) override {
    std::lock_guard g(mutex_);
    if (event == "sync-progress" && payload.find(R"("phase":"idle")") != std::string::npos) idle_ = true;
    if (event == "mail-changed") changed_at_ = Clock::now();
    changed_.notify_all();
    return {};
  }
  bool wait_idle(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, limit, [&] { return idle_; });
  }
  void forget_changes() {
    std::lock_guard g(mutex_);
    changed_at_.reset();
  }
  std::optional<Clock::time_point> wait_changed(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    changed_.wait_for(g, limit, [&] { return changed_at_.has_value(); });
    return changed_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool idle_ = false;
  std::optional<Clock::time_point> changed_at_;
};

// Writes the messages straight into the user's Maildir, as delivered mail that Dovecot has not
// seen yet: far faster than one APPEND each, and Dovecot indexes them at the next SELECT.
bool seed_maildir(const std::filesystem::path& maildir, int count) {
  struct stat owner {};
  if (stat(maildir.c_str(), &owner) != 0) return false;
  for (int n = 1; n <= count; ++n) {
    auto file = maildir / "new" / ("1700000000." + std::to_string(n) + ".bench");
    std::ofstream(file, std::ios::binary) << sample(n);
    if (chown(file.c_str(), owner.st_uid, owner.st_gid) != 0) return false;
  }
  return true;
}

// Seconds mbsync takes to pull the INBOX into a fresh Maildir, with its fastest setting (no
// fsync); none when it is missing or fails.
std::optional<double> mbsync_seconds(const std::filesystem::path& dir, uint16_t port, const std::string& user,
                                     const std::string& password) {
  if (std::system("command -v mbsync >/dev/null 2>&1") != 0) return std::nullopt;
  std::filesystem::create_directories(dir / "maildir");
  const auto config = dir / "mbsyncrc";
  std::ofstream(config) << "FSync no\n\nIMAPAccount far\nHost 127.0.0.1\nPort " << port << "\nUser " << user
                        << "\nPass \"" << password
                        << "\"\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore far\nAccount far\n\n"
                        << "MaildirStore near\nPath " << (dir / "maildir").string() << "/\nInbox "
                        << (dir / "maildir" / "INBOX").string()
                        << "\n\nChannel pull\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                        << "SyncState *\n";
  const auto start = Clock::now();
  const std::string command = "mbsync -q -c '" + config.string() + "' -a >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key)
    if (key == "VmHWM:" && status >> kb) break;
  return kb / 1024;
}

}  // namespace

// One first sync into a fresh database in `dir`, through a session of its own.
struct FirstSync {
  double seconds = 0;      // until every header was stored
  double lock_max_ms = 0;  // the longest a reader waited for the database lock
  std::shared_ptr<AppState> state;
};

Result<FirstSync> first_sync(Runtime& runtime, const net::ServerSettings& settings, const std::string& password,
                             const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!session) return error("sign-in failed: " + session.error());
  LP_ASSIGN(auto conn, db::open_database(dir / "larkpost.db", kKey));
  // The log is copied beside the sync's writes, as in the program.
  LP_ASSIGN(auto checkpointer, db::Checkpointer::start(dir / "larkpost.db", kKey, conn));
  auto state = std::make_shared<AppState>(db::DbHandle(std::move(conn), std::move(checkpointer)), runtime.executor());
  {
    auto db = state->db.lock();
    ipc::AccountSettings account{settings, std::nullopt, false};
    LP_TRY(db->execute("INSERT INTO accounts (address, kind, settings) VALUES ('bob@example.com', 'imap', ?1)",
                       ipc::account_settings_to_json(account)));
  }

  // A reader that takes the lock every millisecond, as the page does: the longest it waited is
  // how long the sync held the lock at most.
  std::atomic<bool> syncing{true};
  double lock_max_ms = 0;
  std::thread probe([&] {
    while (syncing) {
      auto asked = Clock::now();
      { auto db = state->db.lock(); }
      lock_max_ms = std::max(lock_max_ms, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  HeadersOnly sink;
  const auto start = Clock::now();
  Status synced = testing::run_task(runtime, sync::sync_folders(*state, **session, 1, sink));
  syncing = false;
  probe.join();
  if (!synced) return error("sync failed: " + synced.error());
  return FirstSync{std::chrono::duration<double>(sink.headers_done - start).count(), lock_max_ms, state};
}

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER);
  const auto& info = dovecot.info();
  const std::string user = "bob", password = info["users"]["bob"].get<std::string>();
  net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, user};
  Runtime runtime;  // sized as the program sizes it

  auto seeder = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!seeder.ok()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  std::fprintf(stderr, "filling INBOX with %d messages...\n", count);
  (void)testing::run_task(runtime, (*seeder)->select("INBOX"));
  if (!seed_maildir(std::filesystem::path(info["mail"].get<std::string>()) / user, count)) {
    std::fprintf(stderr, "seeding the Maildir failed\n");
    return 1;
  }
  (void)testing::run_task(runtime, (*seeder)->select("INBOX"));
  (void)bench::raw_fetch(settings.port, user, password, kHeaderItems);  // warm Dovecot's caches

  // On a shared machine one run of anything can be slowed by a neighbour: each side runs
  // kRuns times, its fastest run counts, and the three kinds of run take turns.
  testing::TempDir dir;
  double sync_seconds = 0, lock_max_ms = 0, raw_seconds = 0;
  size_t bytes = 0;
  long rss_mb = 0;
  std::optional<double> mbsync;
  std::shared_ptr<AppState> state;
  for (int run = 0; run < kRuns; ++run) {
    state.reset();
    auto synced = first_sync(runtime, settings, password, dir / ("sync-" + std::to_string(run)));
    if (!synced) {
      std::fprintf(stderr, "%s\n", synced.error().c_str());
      return 1;
    }
    sync_seconds = run == 0 ? synced->seconds : std::min(sync_seconds, synced->seconds);
    // The longest hold of any run: what the page may have to wait for.
    lock_max_ms = std::max(lock_max_ms, synced->lock_max_ms);
    // The first run's peak: later runs start with memory the earlier ones left to the allocator.
    if (run == 0) rss_mb = peak_rss_mb();
    state = synced->state;

    const auto raw_start = Clock::now();
    bytes = bench::raw_fetch(settings.port, user, password, kHeaderItems);
    const double raw = std::chrono::duration<double>(Clock::now() - raw_start).count();
    raw_seconds = run == 0 ? raw : std::min(raw_seconds, raw);

    const auto pulled = mbsync_seconds(dir / ("mbsync-" + std::to_string(run)), settings.port, user, password);
    if (pulled) mbsync = mbsync ? std::min(*mbsync, *pulled) : *pulled;
    std::fprintf(stderr, "run %d: sync %.2f s, raw reader %.2f s, mbsync %.2f s\n", run + 1, synced->seconds, raw,
                 pulled.value_or(0));
  }

  // The account loop on the synced account: once it idles, one APPEND on the server. Its download
  // of every body (a round per few hundred, hundreds of rounds at 100,000 messages) is not what is
  // timed: with bodies kept for a day only, none of this older mail is fetched, and the loop idles
  // after its first round.
  {
    auto db = state->db.lock();
    (void)db::write_setting(*db, "body_days", "1");
  }
  platform::MemoryKeyring keyring;
  (void)keyring.write("Larkpost", "bob@example.com", password);
  LoopWatch watch;
  App app(runtime, keyring, watch, BackgroundTasks{{}, sync::account_loop_task()});
  app.set_state(state);
  start_sync_worker(app, 1);
  std::optional<double> new_mail_ms;
  if (watch.wait_idle(std::chrono::seconds(600))) {
    watch.forget_changes();
    const auto appended = Clock::now();
    if (testing::run_task(runtime, (*seeder)->append("INBOX", "", sample(count + 1))).ok()) {
      if (auto at = watch.wait_changed(std::chrono::seconds(30)))
        new_mail_ms = std::chrono::duration<double, std::milli>(*at - appended).count();
    }
  }
  runtime.stop();

  const double sync_rate = count / sync_seconds, raw_rate = count / raw_seconds;
  std::printf("first sync of %d messages: headers stored in %.2f s (%.0f messages/s)\n", count, sync_seconds,
              sync_rate);
  std::printf("raw reader of the same headers (%zu bytes): %.2f s (%.0f messages/s)\n", bytes, raw_seconds, raw_rate);
  std::string vs_mbsync = "n/a", new_mail = "n/a";
  if (mbsync) {
    std::printf("mbsync into a Maildir: %.2f s (%.0f messages/s)\n", *mbsync, count / *mbsync);
    vs_mbsync = std::to_string(sync_rate / (count / *mbsync)).substr(0, 4);
  } else {
    std::printf("mbsync: not installed or failed (scripts/setup.sh sync_bench installs isync)\n");
  }
  if (new_mail_ms) new_mail = std::to_string(static_cast<long>(*new_mail_ms));
  std::printf("sync: messages %d vs-mbsync %s vs-raw %.2f lock-max-ms %.0f new-mail-ms %s rss-mb %ld\n", count,
              vs_mbsync.c_str(), sync_rate / raw_rate, lock_max_ms, new_mail.c_str(), rss_mb);
  return 0;
}
