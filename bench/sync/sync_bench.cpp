// The whole first sync of an INBOX as a user waits for it: the account loop of the program, from
// the start of its round until it goes idle with every header and body stored and indexed, from a
// private Dovecot into an encrypted database, at 10,000 and 100,000 messages of a few KB (text and
// HTML, some with a small attachment). Beside it, on the same mailbox in the same run, mbsync
// (Debian's isync) pulling it into a Maildir followed by `notmuch new`. Each side runs three times,
// taking turns, and its fastest run counts. During the sync: the longest the database lock kept a
// reader waiting (the page waits on it), and the p99 of the page's first list page asked every
// 100 ms; after it: the data folder's size, then again once the idle round has cut the log back,
// and the process's resident memory. The time until the last header was stored is the second
// figure. Also timed on their own, for what they cost at each size: the SELECT that every chunk
// of bodies starts with, and the UID SEARCH ALL and UID FETCH 1:* (UID FLAGS) of every pass.
//
// The server keeps the mailbox in Dovecot's mdbox format unless --mail says otherwise (maildir,
// sdbox): on a Maildir of 100,000 messages the SELECT that starts every chunk of bodies makes
// Dovecot read its whole directory again, hundreds of milliseconds a chunk, whoever asks (the
// repeated steps' line shows it).
//
// Once per size, after those runs: Thunderbird's profile for the same account, once it has kept
// every message offline and indexed it, beside our data folder (a few minutes per 10,000
// messages; --without-thunderbird leaves it out).
//
//   sync_bench [N ...] [--runs R] [--mail FORMAT] [--without-thunderbird]
//   (sizes 10000 100000, R 3, FORMAT mdbox unless given)
#include "app/dispatch.h"
#include "app/sync_workers.h"
#include "db/database.h"
#include "dovecot_import.h"
#include "ipc/server_settings.h"
#include "peers.h"
#include "platform/keyring.h"
#include "program/all_commands.h"
#include "quiet_desktop.h"
#include "support/test_support.h"
#include "sync/loop.h"
#include "thunderbird_side.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

using namespace larkpost;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A message of a few KB: a text and an HTML part, every fourth one with a small attachment, and
// words that differ from message to message, so the index grows as it does with real mail.
std::string sample(int n) {
  static const char* kWords[] = {"meeting", "invoice", "garden", "travel", "report", "budget",  "holiday", "river",
                                 "concert", "parcel",  "recipe", "school", "update", "project", "weekend", "ticket"};
  std::string text;
  for (int i = 0; i < 220; ++i) {
    text += kWords[(n * 7 + i * 13) % 16];
    text += (i % 12 == 11) ? ".\r\n" : " ";
  }
  text += "Reference " + std::to_string(n) + "\r\n";
  std::string html = "<html><body><p>" + text.substr(0, 900) + "</p><table><tr><td><b>Total</b></td><td>" +
                     std::to_string(n % 1000) + ".00</td></tr></table><p><a href=\"https://example.com/o/" +
                     std::to_string(n) + "\">Your order</a></p></body></html>\r\n";
  const bool attached = n % 4 == 0;
  std::string head = "From: Sender " + std::to_string(n % 211) + " <sender" + std::to_string(n % 97) +
                     "@example.com>\r\nTo: bench@example.com\r\nSubject: " + kWords[n % 16] + " number " +
                     std::to_string(n) + "\r\nMessage-ID: <bench" + std::to_string(n) +
                     "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                     "Authentication-Results: mx.example.com; spf=pass smtp.mailfrom=example.com\r\n";
  std::string alternative = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                            text + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "--alt--\r\n";
  if (!attached) return head + alternative;
  std::string data;
  for (int i = 0; i < 20; ++i) data += "JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFIvRmlsdGVyIC9GbGF0ZURl\r\n";
  return head + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n" + alternative +
         "--mix\r\nContent-Type: application/pdf; name=\"order.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"order.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         data + "--mix--\r\n";
}

bool have(const char* program) { return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0; }

// Seconds mbsync takes to pull the INBOX into a fresh Maildir (its fastest setting: no fsync) plus
// `notmuch new` indexing it, and the size of the mail and its index; none when either is missing
// or fails.
std::optional<double> mbsync_notmuch_seconds(const fs::path& dir, uint16_t port, const std::string& user,
                                             const std::string& password, double& mail_and_index_mb) {
  if (!have("mbsync") || !have("notmuch")) return std::nullopt;
  fs::create_directories(dir / "maildir");
  const auto config = dir / "mbsyncrc";
  std::ofstream(config) << "FSync no\n\nIMAPAccount far\nHost 127.0.0.1\nPort " << port << "\nUser " << user
                        << "\nPass \"" << password
                        << "\"\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore far\nAccount far\n\n"
                        << "MaildirStore near\nPath " << (dir / "maildir").string() << "/\nInbox "
                        << (dir / "maildir" / "INBOX").string()
                        << "\n\nChannel pull\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                        << "SyncState *\n";
  const auto notmuch_config = dir / "notmuch-config";
  std::ofstream(notmuch_config) << "[database]\npath=" << (dir / "maildir").string()
                                << "\n[user]\nname=Bench\nprimary_email=bench@example.com\n[new]\ntags=unread;inbox;\n"
                                << "[maildir]\nsynchronize_flags=true\n";
  const auto start = Clock::now();
  const std::string pull = "mbsync -q -c '" + config.string() + "' -a >/dev/null 2>&1";
  if (std::system(pull.c_str()) != 0) return std::nullopt;
  const std::string index = "NOTMUCH_CONFIG='" + notmuch_config.string() + "' notmuch new --quiet >/dev/null 2>&1";
  if (std::system(index.c_str()) != 0) return std::nullopt;
  const double seconds = seconds_since(start);
  uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "maildir"))
    if (entry.is_regular_file()) bytes += entry.file_size();
  mail_and_index_mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  return seconds;
}

long rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long kb = 0;
  while (status >> key)
    if (key == "VmRSS:" && status >> kb) break;
  return kb / 1024;
}

double folder_mb(const fs::path& dir) {
  uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

// The page's side of the account loop: when the INBOX's last header was stored, and when the
// round first went idle.
class LoopWatch : public bench::QuietDesktop {
 public:
  Status emit(std::string_view event, const std::string& payload) override {
    if (event != "sync-progress") return {};
    std::lock_guard g(mutex_);
    if (payload.find(R"("phase":"idle")") != std::string::npos && !idle_) idle_ = Clock::now();
    if (payload.find(R"("phase":"headers")") != std::string::npos && payload.find(R"("message":"Inbox")") != std::string::npos) {
      auto number = [&](const char* key) {
        const size_t at = payload.find(key);
        return at == std::string::npos ? -1L : std::atol(payload.c_str() + at + std::string(key).size());
      };
      if (number(R"("done":)") == number(R"("total":)")) headers_ = Clock::now();
    }
    changed_.notify_all();
    return {};
  }
  std::optional<Clock::time_point> wait_idle(std::chrono::seconds limit) {
    std::unique_lock g(mutex_);
    changed_.wait_for(g, limit, [&] { return idle_.has_value(); });
    return idle_;
  }
  std::optional<Clock::time_point> headers() {
    std::lock_guard g(mutex_);
    return headers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> idle_, headers_;
};

struct FirstSync {
  double seconds = 0;          // until the round went idle with every body stored
  double header_seconds = 0;   // until the INBOX's last header was stored
  double lock_hold_ms = 0;     // the longest anyone held the database lock
  std::string lock_hold_at;    // where that holder took it
  double lock_wait_ms = 0;     // the longest a reader waited for it
  double page_p99_ms = 0;      // list_messages' first page, asked every 100 ms
  double data_mb = 0, data_after_checkpoint_mb = 0;
  long rss_mb = 0;
  int64_t bodyless = 0;  // messages left without a body: 0, or the figure means nothing
  std::string space;     // what takes the database's space
};

// The database's pages, and the bytes of what fills most of them: the bodies, the full-text
// tables' texts and indexes, the message rows.
std::string space_taken(AppState& state) {
  auto db = state.db.lock();
  auto mb = [&](const char* sql) {
    auto bytes = db->query_row(sql, [](const db::Row& r) { return r.int64(0); });
    return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : -1.0;
  };
  char text[512];
  std::snprintf(text, sizeof text,
                "pages %.1f MB of %.0f KB each, %.1f MB free; bodies: HTML %.1f MB, text %.1f MB; search texts "
                "%.1f MB, search indexes %.1f MB + %.1f MB (by date); message rows %.1f MB",
                mb("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"),
                mb("SELECT page_size FROM pragma_page_size") * 1024,
                mb("SELECT freelist_count * page_size FROM pragma_freelist_count, pragma_page_size"),
                mb("SELECT COALESCE(SUM(length(html)), 0) FROM bodies"),
                mb("SELECT COALESCE(SUM(length(plain)), 0) FROM bodies"),
                mb("SELECT COALESCE(SUM(length(c0) + length(c1) + length(c2) + length(c3)), 0) FROM "
                   "search_index_content"),
                mb("SELECT COALESCE(SUM(length(block)), 0) FROM search_index_data"),
                mb("SELECT COALESCE(SUM(length(block)), 0) FROM search_index_by_date_data"),
                mb("SELECT COALESCE(SUM(length(subject) + length(from_name) + length(to_list) + length(preview) + "
                   "length(auth) + 200), 0) FROM messages"));
  return text;
}

int64_t count(AppState& state, const char* sql) {
  auto db = state.db.lock();
  auto answer = db->query_row(sql, [](const db::Row& r) { return r.int64(0); });
  return answer ? *answer : -1;
}

// One first sync of the account loop into a fresh database in `dir`.
Result<FirstSync> first_sync(Runtime& runtime, const net::ServerSettings& settings, const std::string& password,
                             const fs::path& dir) {
  fs::create_directories(dir);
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
  platform::MemoryKeyring keyring;
  (void)keyring.write("Larkpost", "bob@example.com", password);
  LoopWatch watch;
  App app(runtime, keyring, watch, BackgroundTasks{{}, sync::account_loop_task()});
  register_all_commands(app.commands());
  app.set_state(state);

  // A reader that takes the lock every millisecond: the longest it waited is about the longest
  // the sync held the lock. And the page: its first list page every 100 ms, as a user scrolling
  // back to the top during the sync asks for it.
  std::atomic<bool> syncing{true};
  double lock_wait_ms = 0;
  std::thread lock_probe([&] {
    while (syncing) {
      auto asked = Clock::now();
      { auto db = state->db.lock(); }
      lock_wait_ms = std::max(lock_wait_ms, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<double> page_ms;
  std::thread page_probe([&] {
    while (syncing) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const int64_t inbox = count(*state, "SELECT COALESCE(MAX(id), 0) FROM folders WHERE role = 'inbox'");
      if (inbox <= 0) continue;
      const std::string args =
          R"({"folderId":)" + std::to_string(inbox) + R"(,"focused":null,"limit":100,"offset":0,"only":null})";
      const auto asked = Clock::now();
      dispatch_command(app, "list_messages", args, [](bool, std::string) {});
      page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    }
  });

  (void)state->db.take_longest_hold();
  const auto start = Clock::now();
  start_sync_worker(app, 1);
  const auto idle = watch.wait_idle(std::chrono::hours(3));
  syncing = false;
  lock_probe.join();
  page_probe.join();
  if (!idle) return error("the round never went idle");

  FirstSync result;
  result.seconds = std::chrono::duration<double>(*idle - start).count();
  if (auto headers = watch.headers()) result.header_seconds = std::chrono::duration<double>(*headers - start).count();
  const db::FairMutex::Hold longest = state->db.take_longest_hold();
  result.lock_hold_ms = std::chrono::duration<double, std::milli>(longest.length).count();
  if (longest.where.line > 0)
    result.lock_hold_at = fs::path(longest.where.file).filename().string() + ":" + std::to_string(longest.where.line);
  result.lock_wait_ms = lock_wait_ms;
  result.page_p99_ms = percentile(page_ms, 0.99);
  result.data_mb = folder_mb(dir);
  result.rss_mb = rss_mb();
  result.bodyless = count(*state, "SELECT COUNT(*) FROM bodyless_messages");
  // The idle round asks for the log to be cut back; give it a moment.
  const fs::path log = dir / "larkpost.db-wal";
  for (int i = 0; i < 100 && fs::exists(log) && fs::file_size(log) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  result.data_after_checkpoint_mb = folder_mb(dir);
  result.space = space_taken(*state);
  testing::run_task(runtime, stop_sync_worker(*state, 1));
  return result;
}

// What the steps the sync repeats cost on this mailbox, each timed on its own: the best of a few.
// A chunk of bodies is a SELECT followed by a UID FETCH of 20 texts: on a Maildir, Dovecot opens
// the folder afresh at every SELECT and reads its whole directory again at the first message it
// opens after it, so the pair costs far more than the two apart.
struct FixedSteps {
  double select_ms = 0, search_ms = 0, flags_ms = 0, chunk_ms = 0;
};

FixedSteps time_fixed_steps(Runtime& runtime, imap::Session& session, int count) {
  auto best_of = [&](int times, auto&& step) {
    double best = 1e12;
    for (int i = 0; i < times; ++i) {
      const auto start = Clock::now();
      step();
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
  };
  FixedSteps steps;
  steps.select_ms = best_of(5, [&] { (void)testing::run_task(runtime, session.select("INBOX")); });
  steps.search_ms = best_of(3, [&] { (void)testing::run_task(runtime, session.uid_search("ALL")); });
  steps.flags_ms = best_of(3, [&] {
    (void)testing::run_task(runtime,
                            session.uid_fetch_each("1:*", "(UID FLAGS)", [](imap::FetchData&&) { return Status{}; }));
  });
  int round = 0;
  steps.chunk_ms = best_of(5, [&] {
    std::vector<uint32_t> uids;
    for (int i = 0; i < 20; ++i) uids.push_back(static_cast<uint32_t>(std::max(1, count - 20 * round - i)));
    ++round;
    (void)testing::run_task(runtime, session.select("INBOX"));
    (void)testing::run_task(runtime, session.uid_fetch_each(imap::uid_set_text(uids), "(UID BODY.PEEK[])",
                                                            [](imap::FetchData&&) { return Status{}; }));
  });
  return steps;
}

struct SizeFigures {
  int messages = 0;
  FirstSync best;
  std::optional<double> theirs;
  double their_mb = 0;  // the Maildir and its notmuch index
  FixedSteps steps;
  Result<bench::ThunderbirdData> thunderbird = error("left out (--without-thunderbird)");
  double body_rate() const {
    const double bodies_time = best.seconds - best.header_seconds;
    return bodies_time > 0 ? messages / bodies_time : 0;
  }
};

std::optional<SizeFigures> run_size(int count, int runs, const std::string& mail_format, bool with_thunderbird) {
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER, {"--mail=" + mail_format});
  const auto& info = dovecot.info();
  const std::string user = "bob", password = info["users"]["bob"].get<std::string>();
  net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, user};
  Runtime runtime;  // sized as the program sizes it

  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!session.ok()) {
    std::fprintf(stderr, "sign-in failed\n");
    return std::nullopt;
  }
  std::fprintf(stderr, "delivering %d messages to the INBOX (%s)...\n", count, mail_format.c_str());
  if (!bench::import_to_inbox(info, user, count, sample)) {
    std::fprintf(stderr, "delivering the messages failed\n");
    return std::nullopt;
  }
  // Whatever Dovecot still does with new mail, it does at this SELECT: neither side's clock has it.
  (void)testing::run_task(runtime, (*session)->select("INBOX"));

  SizeFigures figures;
  figures.messages = count;
  // On a shared machine one run of anything can be slowed by a neighbour: each side runs `runs`
  // times, its fastest run counts, and the sides take turns.
  testing::TempDir dir;
  for (int run = 0; run < runs; ++run) {
    auto synced = first_sync(runtime, settings, password, dir / ("sync-" + std::to_string(run)));
    if (!synced) {
      std::fprintf(stderr, "%s\n", synced.error().c_str());
      return std::nullopt;
    }
    if (synced->bodyless != 0) std::fprintf(stderr, "%lld messages were left without a body\n", (long long)synced->bodyless);
    FirstSync& best = figures.best;
    if (run == 0) {
      best = *synced;
    } else {
      if (synced->seconds < best.seconds) {
        best.seconds = synced->seconds;
        best.space = synced->space;
        best.data_mb = synced->data_mb;
        best.data_after_checkpoint_mb = synced->data_after_checkpoint_mb;
      }
      best.header_seconds = std::min(best.header_seconds, synced->header_seconds);
      // The longest hold and the slowest page of any run: what the user may meet.
      if (synced->lock_hold_ms > best.lock_hold_ms) {
        best.lock_hold_ms = synced->lock_hold_ms;
        best.lock_hold_at = synced->lock_hold_at;
      }
      best.lock_wait_ms = std::max(best.lock_wait_ms, synced->lock_wait_ms);
      best.page_p99_ms = std::max(best.page_p99_ms, synced->page_p99_ms);
    }
    fs::remove_all(dir / ("sync-" + std::to_string(run)));

    const auto pulled = mbsync_notmuch_seconds(dir / ("mbsync-" + std::to_string(run)), settings.port, user, password,
                                               figures.their_mb);
    if (pulled) figures.theirs = figures.theirs ? std::min(*figures.theirs, *pulled) : *pulled;
    fs::remove_all(dir / ("mbsync-" + std::to_string(run)));
    std::fprintf(stderr,
                 "%d messages, run %d: whole sync %.2f s (headers %.2f s), mbsync + notmuch %.2f s, longest lock hold "
                 "%.0f ms at %s\n",
                 count, run + 1, synced->seconds, synced->header_seconds, pulled.value_or(0), synced->lock_hold_ms,
                 synced->lock_hold_at.c_str());
  }
  if (with_thunderbird) {
    std::fprintf(stderr, "%d messages: Thunderbird keeping them offline...\n", count);
    figures.thunderbird = bench::thunderbird_data(settings.port, user, password, count);
  }
  // After the syncs, as they found the server: Dovecot rescans a Maildir it changed just now.
  figures.steps = time_fixed_steps(runtime, **session, count);
  runtime.stop();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  int runs = 3;
  std::string mail_format = "mdbox";
  bool with_thunderbird = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--mail" && i + 1 < argc) mail_format = argv[++i];
    else if (arg == "--without-thunderbird") with_thunderbird = false;
    else sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {10000, 100000};

  std::vector<SizeFigures> all;
  for (int size : sizes) {
    auto figures = run_size(size, runs, mail_format, with_thunderbird);
    if (!figures) return 1;
    all.push_back(*figures);
  }
  for (const auto& f : all) {
    const FirstSync& b = f.best;
    std::printf("whole first sync of %d messages: %.2f s (%.0f messages/s; bodies %.0f/s after the headers)\n",
                f.messages, b.seconds, f.messages / b.seconds, f.body_rate());
    std::printf("  headers only: %.2f s (%.0f messages/s)\n", b.header_seconds, f.messages / b.header_seconds);
    if (f.theirs)
      std::printf("  mbsync + notmuch new: %.2f s (our time %.2fx theirs), Maildir with its index %.1f MB\n", *f.theirs,
                  b.seconds / *f.theirs, f.their_mb);
    else
      std::printf("  mbsync + notmuch: not installed or failed (scripts/setup.sh sync_bench installs them)\n");
    std::printf("  longest lock hold %.0f ms (wait %.0f ms), first list page p99 %.0f ms, data folder %.1f MB (%.1f MB once the "
                "log is cut back), resident %ld MB\n",
                b.lock_hold_ms, b.lock_wait_ms, b.page_p99_ms, b.data_mb, b.data_after_checkpoint_mb, b.rss_mb);
    std::printf("  the longest lock hold was taken in %s\n", b.lock_hold_at.c_str());
    std::printf("  database: %s\n", b.space.c_str());
    bench::print_thunderbird(f.thunderbird, f.messages, b.data_after_checkpoint_mb);
    // Every chunk of 20 bodies is a SELECT and a UID FETCH; every pass of 400 bodies reads the
    // folder's UIDs and flags from the server.
    const double per_body_ms = f.steps.chunk_ms / 20 + (f.steps.search_ms + f.steps.flags_ms) / 400;
    std::printf("  repeated steps: SELECT %.1f ms, SELECT and UID FETCH of 20 bodies %.1f ms, UID SEARCH ALL %.1f ms, "
                "UID FETCH 1:* (UID FLAGS) %.1f ms: %.2f ms per body, %.0f s over the mailbox\n",
                f.steps.select_ms, f.steps.chunk_ms, f.steps.search_ms, f.steps.flags_ms, per_body_ms,
                per_body_ms * f.messages / 1000);
  }
  const SizeFigures& first = all.front();
  std::string ratio = "n/a", vs_theirs = "n/a";
  if (first.theirs) vs_theirs = std::to_string(first.best.seconds / *first.theirs).substr(0, 4);
  auto at = [&](int n) { return std::find_if(all.begin(), all.end(), [&](const SizeFigures& f) { return f.messages == n; }); };
  if (at(10000) != all.end() && at(100000) != all.end() && at(10000)->body_rate() > 0)
    ratio = std::to_string(at(100000)->body_rate() / at(10000)->body_rate()).substr(0, 4);
  double lock_max = 0, page_p99 = 0;
  for (const auto& f : all) {
    lock_max = std::max(lock_max, f.best.lock_hold_ms);
    page_p99 = std::max(page_p99, f.best.page_p99_ms);
  }
  bench::print_thunderbird_summary(first.thunderbird, first.messages, first.best.data_after_checkpoint_mb);
  std::printf("sync: messages %d vs-mbsync-notmuch %s rate-100k-vs-10k %s lock-max-ms %.0f page-p99-ms %.0f data-mb %.0f "
              "rss-mb %ld\n",
              first.messages, vs_theirs.c_str(), ratio.c_str(), lock_max, page_p99, first.best.data_after_checkpoint_mb,
              first.best.rss_mb);
  return 0;
}
