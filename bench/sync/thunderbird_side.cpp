/*
 * Measures how much disk space Thunderbird needs for the same mail by handing the work to a Python
 * script in a child process. The script's standard output comes back through a pipe as one JSON
 * object, which becomes a ThunderbirdData, while its standard error stays the caller's. Failures
 * travel as an error in the Result, so both print functions accept either outcome.
 */
#include "thunderbird_side.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace larkpost::bench {

Result<ThunderbirdData> thunderbird_data(uint16_t port, const std::string& user, const std::string& password,
                                         int messages) {
  if (std::system("command -v thunderbird >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1") != 0)
    return error("thunderbird is not installed (scripts/setup.sh sync_bench installs it)");
  // Its search index takes a few minutes per 10,000 messages; the wait ends once its files stop
  // changing, well before this.
  const std::string limit = std::to_string(900 + messages / 10);
  // Converted before the fork, so the child only has to pass existing pointers to execl. The limit
  // grows with the mailbox: 20,000 messages give 900 + 2,000 = 2900.
  const std::string port_text = std::to_string(port), messages_text = std::to_string(messages);
  int out[2];
  if (::pipe(out) != 0) return error("Could not run Thunderbird");
  // Output still buffered here would be copied into the child by fork; flushing first keeps it
  // from being written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]), ::close(out[1]);
    ::execl("/usr/bin/python3", "python3", LARKPOST_BENCH_SYNC_DIR "/thunderbird_side.py", port_text.c_str(),
            user.c_str(), password.c_str(), "--messages", messages_text.c_str(), "--limit", limit.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent's write end is already closed by now; while it stayed open, the read loop below
  // would never see end of file.
  if (pid < 0) {
    ::close(out[0]);
    return error("Could not run Thunderbird");
  }
  std::string answer;
  char buffer[4096];
  // Drain the pipe before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // With exceptions off, malformed or empty text gives a discarded value, which fails the
  // is_object test below. A failed execl ends there too, through exit status 127.
  const auto read = nlohmann::json::parse(answer, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read.is_object())
    return error("Thunderbird's run failed (its reason is on standard error)");
  constexpr double kMb = 1024.0 * 1024.0;
  ThunderbirdData data;
  // A key absent from the answer counts as zero; 3,145,728 bytes become 3.0 MB.
  data.mb = read.value("bytes", 0.0) / kMb;
  data.offline_mb = read.value("offline_bytes", 0.0) / kMb;
  data.index_mb = read.value("index_bytes", 0.0) / kMb;
  data.offline = read.value("offline", int64_t{0});
  data.indexed = read.value("indexed", int64_t{0});
  data.seconds = read.value("seconds", 0.0);
  return data;
}

void print_thunderbird(const Result<ThunderbirdData>& thunderbird, int messages, double our_mb) {
  if (!thunderbird) {
    std::printf("  Thunderbird: %s\n", thunderbird.error().c_str());
    return;
  }
  const ThunderbirdData& t = *thunderbird;
  std::printf("  Thunderbird keeping the mail offline: profile %.1f MB (offline store %.1f MB of %lld messages, search "
              "index %.1f MB of %lld, of %d on the server; settled after %.0f s); our data folder %.2fx it\n",
              t.mb, t.offline_mb, static_cast<long long>(t.offline), t.index_mb, static_cast<long long>(t.indexed),
              messages, t.seconds, our_mb / t.mb);
}

void print_thunderbird_summary(const Result<ThunderbirdData>& thunderbird, int messages, double our_mb) {
  if (thunderbird)
    std::printf("thunderbird: messages %d thunderbird-data-mb %.0f data-mb %.0f data-vs-thunderbird %.2f\n", messages,
                thunderbird->mb, our_mb, our_mb / thunderbird->mb);
  else
    std::printf("thunderbird: not measured: %s\n", thunderbird.error().c_str());
}

}  // namespace larkpost::bench
