// Each shape of mail built to amplify a reader's work, at about 1.5 MB, synced from a private
// Dovecot into an encrypted database as the account loop does it (new mail, then the INBOX body
// prefetch), beside a benign HTML newsletter of the same size. Every shape syncs in a child
// process of its own, alone in the INBOX, so its peak memory is its own; a reader that takes the
// database lock every millisecond, as the page's list does, records the longest it waited.
//   hostile_sync_bench [bytes per message, default 1,500,000]
#include "db/database.h"
#include "in_child.h"
#include "imap/session.h"
#include "ipc/server_settings.h"
#include "peers.h"
#include "support/hostile_mail.h"
#include "support/test_support.h"
#include "sync/bodies.h"
#include "sync/messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

struct QuietSink : sync::SyncEventSink {
  void progress(ipc::SyncProgress) override {}
  void new_mail(int64_t, std::vector<sync::NewMailItem>) override {}
  void changed(int64_t) override {}
};

struct Figures {
  double seconds = -1;
  double lock_max_ms = 0;
  double peak_mb = 0;
};

// In the child: puts the message alone in the INBOX, syncs it into a fresh database and removes it
// from the server again.
Figures sync_one(const net::ServerSettings& settings, const std::string& password, const std::string& message) {
  Figures figures;
  Runtime runtime;
  testing::TempDir dir;
  auto seeder = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  auto conn = db::open_database(dir / "larkpost.db", std::string(64, 'c'));
  if (!seeder || !session || !conn) return figures;
  if (!testing::run_task(runtime, (*seeder)->append("INBOX", "", message)).ok()) return figures;
  auto state = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime.executor());
  {
    auto db = state->db.lock();
    ipc::AccountSettings account{settings, std::nullopt, false};
    if (!db->execute("INSERT INTO accounts (address, kind, settings) VALUES ('bob@example.com', 'imap', ?1)",
                     ipc::account_settings_to_json(account))) {
      return figures;
    }
  }
  std::atomic<bool> syncing{true};
  std::thread probe([&] {
    while (syncing) {
      auto asked = Clock::now();
      { auto db = state->db.lock(); }
      figures.lock_max_ms =
          std::max(figures.lock_max_ms, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  QuietSink sink;
  sync::FolderMemory memory;
  const auto start = Clock::now();
  const bool synced = testing::run_task(runtime, sync::sync_folders(*state, **session, 1, sink, memory)).ok() &&
                      testing::run_task(runtime, sync::prefetch_bodies(sink, 1, 0, *state, **session, 10)).ok();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  syncing = false;
  probe.join();
  if (synced) figures.seconds = seconds;
  (void)testing::run_task(runtime, (*seeder)->select("INBOX"));
  (void)testing::run_task(runtime, (*seeder)->uid_store("1:*", imap::FlagChange::Add, "\\Deleted"));
  (void)testing::run_task(runtime, (*seeder)->uid_expunge("1:*"));
  return figures;
}

Figures measure(const net::ServerSettings& settings, const std::string& password, const std::string& message) {
  auto measured = bench::in_child([&] { return sync_one(settings, password, message); });
  Figures figures = measured.ok ? measured.figures : Figures{};
  figures.peak_mb = measured.peak_mb;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? std::stoul(argv[1]) : 1'500'000;
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER);
  const auto& info = dovecot.info();
  const std::string password = info["users"]["bob"].get<std::string>();
  const net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, "bob"};

  const auto mails = testing::hostile_mails(bytes);
  const Figures benign = measure(settings, password, mails.back().bytes);
  if (benign.seconds <= 0) {
    std::fprintf(stderr, "the benign message did not sync\n");
    return 1;
  }
  std::printf("%-26s %8.1f ms  peak %6.1f MB  lock-wait %6.1f ms\n", "benign", benign.seconds * 1000, benign.peak_mb,
              benign.lock_max_ms);
  double worst_ratio = 0, worst_peak = benign.peak_mb, worst_lock = benign.lock_max_ms;
  for (size_t i = 0; i + 1 < mails.size(); ++i) {
    const Figures figures = measure(settings, password, mails[i].bytes);
    if (figures.seconds < 0) {
      std::printf("%-26s did not sync\n", mails[i].name.c_str());
      continue;
    }
    const double ratio = figures.seconds / benign.seconds;
    worst_ratio = std::max(worst_ratio, ratio);
    worst_peak = std::max(worst_peak, figures.peak_mb);
    worst_lock = std::max(worst_lock, figures.lock_max_ms);
    std::printf("%-26s %8.1f ms  peak %6.1f MB  lock-wait %6.1f ms  ratio %5.2f\n", mails[i].name.c_str(),
                figures.seconds * 1000, figures.peak_mb, figures.lock_max_ms, ratio);
  }
  std::printf("hostile-sync: worst-ratio %.2f worst-peak-mb %.0f worst-lock-wait-ms %.0f\n", worst_ratio, worst_peak,
              worst_lock);
  return 0;
}
