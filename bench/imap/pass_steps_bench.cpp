// What the two commands every sync pass starts a folder with cost on a large INBOX: UID SEARCH ALL
// and UID FETCH 1:* (UID FLAGS). Each is timed through the IMAP session, with a bare socket reader
// that only looks for the completion (what the server itself takes), and as the client's reading
// of the same answer already in memory (framing and parsing alone, no server).
//
//   imap_pass_steps_bench [N [TIMES]]   (100,000 messages, each step 7 times, unless given)
#include "dovecot_import.h"
#include "imap/response.h"
#include "imap/session.h"
#include "peers.h"
#include "raw_reader.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

// Each step runs this many times and its best run counts; more give a profiler something to see.
int times = 7;

// This process's processor time so far, every thread's, in ms.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The best wall time of a few runs, and the processor time this process spent in that run.
template <typename Step>
std::pair<double, double> best_ms(Step&& step) {
  double best = 1e12, cpu = 0;
  for (int i = 0; i < times; ++i) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    step();
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (wall < best) {
      best = wall;
      cpu = cpu_ms() - cpu_start;
    }
  }
  return {best, cpu};
}

// Frames and reads every response of an answer held in memory, as the client does with what it
// receives; returns how many it read.
size_t read_all(std::string_view answer) {
  imap::ResponseFramer framer;
  size_t responses = 0;
  while (!answer.empty()) {
    auto length = framer.complete_length(answer);
    if (!length || *length == 0) break;
    auto response = imap::parse_response(answer.substr(0, *length));
    if (!response) break;
    ++responses;
    answer.remove_prefix(*length);
  }
  return responses;
}

struct StepFigures {
  double session_ms = 0, session_cpu_ms = 0, server_ms = 0, reading_ms = 0;
  size_t bytes = 0;
};

void print(const char* name, const StepFigures& f) {
  std::printf("%s (%zu bytes): session %.1f ms (%.1f ms of processor time here), bare reader %.1f ms, reading "
              "alone %.1f ms\n",
              name, f.bytes, f.session_ms, f.session_cpu_ms, f.server_ms, f.reading_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  if (argc > 2) times = std::max(1, std::atoi(argv[2]));
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER, {"--mail=mdbox"});
  const auto& info = dovecot.info();
  const std::string user = "bob", password = info["users"]["bob"].get<std::string>();
  net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, user};
  Runtime runtime(2);

  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!session.ok()) {
    std::fprintf(stderr, "sign-in failed: %s\n", session.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "filling INBOX with %d messages...\n", count);
  const bool filled = bench::import_to_inbox(info, user, count, [](int n) {
    return "From: sender" + std::to_string(n % 97) + "@example.com\nSubject: number " + std::to_string(n) +
           "\nMessage-ID: <pass" + std::to_string(n) + "@example.com>\n\nBody " + std::to_string(n) + "\n";
  });
  if (!filled) {
    std::fprintf(stderr, "filling the INBOX failed\n");
    return 1;
  }
  imap::Session& s = **session;
  (void)testing::run_task(runtime, s.select("INBOX"));
  // Marks as a mailbox in use carries them: most read, some flagged, a few with keywords.
  const std::string half = "1:" + std::to_string(count * 3 / 4);
  (void)testing::run_task(runtime, s.uid_store(half, imap::FlagChange::Add, "\\Seen"));
  (void)testing::run_task(runtime, s.uid_store("1:" + std::to_string(count / 20), imap::FlagChange::Add, "\\Flagged"));
  (void)testing::run_task(runtime, s.uid_store("1:" + std::to_string(count / 50), imap::FlagChange::Add,
                                               "$Forwarded \\Answered"));

  StepFigures search, flags;
  std::string answer;
  bench::RawConnection raw(settings.port, user, password);
  for (StepFigures* f : {&search, &flags}) {
    const bool is_search = f == &search;
    const std::string command = is_search ? "UID SEARCH ALL" : "UID FETCH 1:* (UID FLAGS)";
    f->server_ms = best_ms([&] { f->bytes = raw.run(command, &answer).bytes; }).first;
    f->reading_ms = best_ms([&] { (void)read_all(answer); }).first;
    std::tie(f->session_ms, f->session_cpu_ms) = best_ms([&] {
      if (is_search) {
        (void)testing::run_task(runtime, s.uid_search("ALL"));
      } else {
        (void)testing::run_task(runtime, s.uid_fetch_each("1:*", "(UID FLAGS)", [](imap::FetchData&&) { return Status{}; }));
      }
    });
  }
  std::printf("the steps every sync pass starts a folder of %d messages with:\n", count);
  print("UID SEARCH ALL", search);
  print("UID FETCH 1:* (UID FLAGS)", flags);
  std::printf("pass_steps: messages %d search-ms %.1f search-server-ms %.1f search-reading-ms %.1f flags-ms %.1f "
              "flags-server-ms %.1f flags-reading-ms %.1f\n",
              count, search.session_ms, search.server_ms, search.reading_ms, flags.session_ms, flags.server_ms,
              flags.reading_ms);
  return 0;
}
