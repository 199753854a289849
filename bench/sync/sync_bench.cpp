// The first sync of an INBOX of N messages (10,000 unless given; 100,000 for the full figure) from
// a private Dovecot into an encrypted database: messages per second until every header is stored,
// beside a bare reader of the same header stream, the longest the database lock was held (the
// page waits on it), and the process's peak resident memory.
#include "db/database.h"
#include "peers.h"
#include "raw_reader.h"
#include "support/test_support.h"
#include "sync/messages.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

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

long peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key)
    if (key == "VmHWM:" && status >> kb) break;
  return kb / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER);
  const auto& info = dovecot.info();
  const std::string user = "bob", password = info["users"]["bob"].get<std::string>();
  net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, user};
  Runtime runtime(2);

  auto seeder = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!seeder.ok() || !session.ok()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  std::fprintf(stderr, "filling INBOX with %d messages...\n", count);
  for (int n = 1; n <= count; ++n) {
    if (!testing::run_task(runtime, (*seeder)->append("INBOX", "", sample(n))).ok()) {
      std::fprintf(stderr, "append failed\n");
      return 1;
    }
  }
  (void)testing::run_task(runtime, (*seeder)->select("INBOX"));
  (void)bench::raw_fetch(settings.port, user, password, kHeaderItems);  // warm Dovecot's caches

  testing::TempDir dir;
  auto conn = db::open_database(dir / "larkpost.db", kKey);
  if (!conn) {
    std::fprintf(stderr, "database: %s\n", conn.error().c_str());
    return 1;
  }
  AppState state(db::DbHandle(std::move(conn).value()), runtime.executor());
  {
    auto db = state.db.lock();
    (void)db->execute("INSERT INTO accounts (address, kind) VALUES ('bob@example.com', 'imap')");
  }

  // A reader that takes the lock every millisecond, as the page does: the longest it waited is
  // how long the sync held the lock at most.
  std::atomic<bool> syncing{true};
  double lock_max_ms = 0;
  std::thread probe([&] {
    while (syncing) {
      auto asked = Clock::now();
      { auto db = state.db.lock(); }
      lock_max_ms = std::max(lock_max_ms, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  HeadersOnly sink;
  const auto start = Clock::now();
  Status synced = testing::run_task(runtime, sync::sync_folders(state, **session, 1, sink));
  syncing = false;
  probe.join();
  if (!synced) {
    std::fprintf(stderr, "sync failed: %s\n", synced.error().c_str());
    return 1;
  }
  const double sync_seconds = std::chrono::duration<double>(sink.headers_done - start).count();

  const auto raw_start = Clock::now();
  const size_t bytes = bench::raw_fetch(settings.port, user, password, kHeaderItems);
  const double raw_seconds = std::chrono::duration<double>(Clock::now() - raw_start).count();

  const double sync_rate = count / sync_seconds, raw_rate = count / raw_seconds;
  std::printf("first sync of %d messages: headers stored in %.2f s (%.0f messages/s)\n", count, sync_seconds,
              sync_rate);
  std::printf("raw reader of the same headers (%zu bytes): %.2f s (%.0f messages/s)\n", bytes, raw_seconds, raw_rate);
  std::printf("mbsync: not installed on this machine; the IDLE latency needs the account loop\n");
  std::printf("sync: messages %d vs-mbsync n/a vs-raw %.2f lock-max-ms %.0f new-mail-ms n/a rss-mb %ld\n", count,
              sync_rate / raw_rate, lock_max_ms, peak_rss_mb());
  return 0;
}
