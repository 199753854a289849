// What the two commands every sync pass starts a folder with cost on a large INBOX: UID SEARCH ALL
// and UID FETCH 1:* (UID FLAGS). Each is timed through the IMAP session, with a bare socket reader
// that only looks for the completion (what the server itself takes), through a session whose server
// sends the recorded answer at once (the client's whole share), and as the reading of that answer
// already in memory (framing and parsing alone).
//
//   imap_pass_steps_bench [N [TIMES]]   (100,000 messages, each step 7 times, unless given)
#include "dovecot_import.h"
#include "imap/response.h"
#include "imap/session.h"
#include "private_dovecot.h"
#include "raw_reader.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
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

// A server on this computer that answers each command at once with what the real server answered
// to it: LOGIN and SELECT with a bare completion, the others with the recorded untagged responses.
class ReplayServer {
 public:
  explicit ReplayServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)listen(listener_, 1);
    socklen_t length = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplayServer() {
    thread_.join();
    close(listener_);
  }
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;
  uint16_t port() const { return port_; }

 private:
  // One client, until it goes.
  void serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    auto send = [&](const std::string& text) {
      for (size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
      }
    };
    send("* OK ready\r\n");
    std::string received;
    char buf[4096];
    while (true) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = received.find("\r\n")) != std::string::npos; received.erase(0, end + 2)) {
        const std::string line = received.substr(0, end);
        const std::string tag = line.substr(0, line.find(' '));
        const std::string command = line.substr(std::min(line.size(), tag.size() + 1));
        auto answer = answers_.find(command);
        send((answer == answers_.end() ? "" : answer->second) + tag + " OK done\r\n");
      }
    }
    close(fd);
  }

  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// An answer's untagged responses: all but its completion line.
std::string untagged_part(const std::string& answer) {
  const size_t last_line = answer.rfind("\r\n", answer.size() >= 2 ? answer.size() - 3 : 0);
  return last_line == std::string::npos ? std::string() : answer.substr(0, last_line + 2);
}

struct StepFigures {
  double session_ms = 0, session_cpu_ms = 0, server_ms = 0, replayed_ms = 0, reading_ms = 0;
  size_t bytes = 0;
};

void print(const char* name, const StepFigures& f) {
  std::printf("%s (%zu bytes): session %.1f ms (%.1f ms of processor time here), bare reader %.1f ms, session "
              "with the answer replayed %.1f ms, reading alone %.1f ms\n",
              name, f.bytes, f.session_ms, f.session_cpu_ms, f.server_ms, f.replayed_ms, f.reading_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  if (argc > 2) times = std::max(1, std::atoi(argv[2]));
  bench::PrivateDovecot dovecot({"--mail=mdbox"});
  Runtime runtime(2);
  auto session = dovecot.sign_in(runtime);
  if (!session) return 1;
  std::fprintf(stderr, "filling INBOX with %d messages...\n", count);
  const bool filled = bench::import_to_inbox(dovecot.process.info(), dovecot.user, count, [](int n) {
    return "From: sender" + std::to_string(n % 97) + "@example.com\nSubject: number " + std::to_string(n) +
           "\nMessage-ID: <pass" + std::to_string(n) + "@example.com>\n\nBody " + std::to_string(n) + "\n";
  });
  if (!filled) {
    std::fprintf(stderr, "filling the INBOX failed\n");
    return 1;
  }
  {
    // The first to select new mail owns its \\Recent flag, and this session gives it the marks a
    // mailbox in use carries: most read, some flagged, a few answered or forwarded. The sync's own
    // session, like the one timed below, comes later.
    imap::Session& first = **session;
    (void)testing::run_task(runtime, first.select("INBOX"));
    (void)testing::run_task(runtime, first.uid_store("1:" + std::to_string(count * 3 / 4), imap::FlagChange::Add, "\\Seen"));
    (void)testing::run_task(runtime,
                            first.uid_store("1:" + std::to_string(count / 20), imap::FlagChange::Add, "\\Flagged"));
    (void)testing::run_task(runtime, first.uid_store("1:" + std::to_string(count / 50), imap::FlagChange::Add,
                                                     "$Forwarded \\Answered"));
  }
  auto timed = dovecot.sign_in(runtime);
  if (!timed) return 1;
  imap::Session& s = **timed;
  (void)testing::run_task(runtime, s.select("INBOX"));

  StepFigures search, flags;
  std::map<std::string, std::string> recorded;
  bench::RawConnection raw(dovecot.settings.port, dovecot.user, dovecot.password);
  auto run_step = [&](imap::Session& on, bool is_search) {
    if (is_search) {
      (void)testing::run_task(runtime, on.uid_search("ALL"));
    } else {
      (void)testing::run_task(runtime, on.uid_fetch_each("1:*", "(UID FLAGS)", [](imap::FetchData&&) { return Status{}; }));
    }
  };
  for (StepFigures* f : {&search, &flags}) {
    const bool is_search = f == &search;
    const std::string command = is_search ? "UID SEARCH ALL" : "UID FETCH 1:* (UID FLAGS)";
    std::string answer;
    f->server_ms = best_ms([&] { f->bytes = raw.run({command}, &answer).bytes; }).first;
    f->reading_ms = best_ms([&] { (void)read_all(answer); }).first;
    std::tie(f->session_ms, f->session_cpu_ms) = best_ms([&] { run_step(s, is_search); });
    recorded[command] = untagged_part(answer);
  }
  {
    ReplayServer replay(recorded);
    auto replayed = testing::run_task(
        runtime, imap::connect_imap({"127.0.0.1", replay.port(), net::Security::None, dovecot.user}, net::Password{dovecot.password}));
    if (replayed.ok()) {
      (void)testing::run_task(runtime, (*replayed)->select("INBOX"));
      for (StepFigures* f : {&search, &flags})
        f->replayed_ms = best_ms([&] { run_step(**replayed, f == &search); }).first;
      replayed->reset();
    }
  }
  // Sent together: whether the server works on the second while it still answers the first.
  const double together_ms =
      best_ms([&] { (void)raw.run({"UID SEARCH ALL", "UID FETCH 1:* (UID FLAGS)"}); }).first;
  std::printf("the steps every sync pass starts a folder of %d messages with:\n", count);
  print("UID SEARCH ALL", search);
  print("UID FETCH 1:* (UID FLAGS)", flags);
  std::printf("both sent at once, bare reader: %.1f ms\n", together_ms);
  std::printf("pass_steps: messages %d search-ms %.1f search-server-ms %.1f search-client-ms %.1f flags-ms %.1f "
              "flags-server-ms %.1f flags-client-ms %.1f\n",
              count, search.session_ms, search.server_ms, search.replayed_ms, flags.session_ms, flags.server_ms,
              flags.replayed_ms);
  return 0;
}
