// Downloads the headers of a 10,000-message folder from a private Dovecot with the IMAP client,
// and the same answer with a bare socket reader that only looks for the completion (the limit).
#include "imap/session.h"
#include "private_dovecot.h"
#include "raw_reader.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

// Both the number of messages appended and the number the client's fetch must return for its time
// to count.
constexpr int kMessages = 10000;
// Both readers ask for this same list, so they download the same data. PEEK keeps the fetch from
// setting \Seen, so one pass does not change the flags the next one reads.
constexpr const char* kItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

std::string sample(int n) {
  return "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n % 97) +
         "@example.com>\r\nTo: bench@example.com\r\nSubject: Benchmark message number " + std::to_string(n) +
         "\r\nMessage-ID: <bench" + std::to_string(n) +
         "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Authentication-Results: mx.example.com; spf=pass smtp.mailfrom=example.com; dkim=pass "
         "header.d=example.com\r\n"
         "\r\nBody of message " +
         std::to_string(n) + "\r\n";
}

}  // namespace

int main() {
  bench::PrivateDovecot dovecot;
  Runtime runtime(2);
  auto session = dovecot.sign_in(runtime);
  if (!session) return 1;
  std::fprintf(stderr, "filling INBOX with %d messages...\n", kMessages);
  // Each append is waited for before the next is sent, and the first failure ends the run, so a
  // partly filled folder is never timed.
  for (int n = 1; n <= kMessages; ++n) {
    auto appended = testing::run_task(runtime, (*session)->append("INBOX", "", sample(n)));
    if (!appended.ok()) {
      std::fprintf(stderr, "append failed: %s\n", appended.error().c_str());
      return 1;
    }
  }
  (void)testing::run_task(runtime, (*session)->select("INBOX"));
  // One warm-up pass so both readers find Dovecot's caches in the same state.
  (void)bench::raw_fetch(dovecot.settings.port, dovecot.user, dovecot.password, kItems);

  // The session is already signed in with INBOX selected, so this time covers the fetch alone, up
  // to the whole result being held in memory.
  auto start = Clock::now();
  auto fetched = testing::run_task(runtime, (*session)->uid_fetch("1:*", kItems));
  double client_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A short answer would take less time and print too high a rate, so it ends the run.
  if (!fetched.ok() || fetched->size() != kMessages) {
    std::fprintf(stderr, "fetch failed: %s\n", fetched.ok() ? "wrong count" : fetched.error().c_str());
    return 1;
  }

  start = Clock::now();
  // raw_fetch opens a connection of its own, so this time also includes connecting, LOGIN and
  // SELECT.
  size_t bytes = bench::raw_fetch(dovecot.settings.port, dovecot.user, dovecot.password, kItems);
  double raw_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("UID FETCH %s of %d messages (%zu bytes)\n", kItems, kMessages, bytes);
  // For example, 10,000 messages in 0.250 s print as 40000 messages/s.
  std::printf("  IMAP client:        %10.0f messages/s (%.3f s)\n", kMessages / client_seconds, client_seconds);
  std::printf("  raw socket reader:  %10.0f messages/s (%.3f s)\n", kMessages / raw_seconds, raw_seconds);
  return 0;
}
