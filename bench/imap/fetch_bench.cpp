// Downloads the headers of a 10,000-message folder from a private Dovecot with the IMAP client,
// and the same answer with a bare socket reader that only looks for the completion (the limit).
#include "imap/session.h"
#include "peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace larkpost;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMessages = 10000;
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

// Reads until the tagged completion; returns the bytes received.
size_t raw_fetch(uint16_t port, const std::string& user, const std::string& password) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  std::string pending = "\r\n";  // so that a completion at the very start is found too
  char buf[65536];
  size_t total = 0;
  auto until = [&](const std::string& marker) {
    while (pending.find(marker) == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      total += static_cast<size_t>(n);
      pending.append(buf, static_cast<size_t>(n));
      if (pending.size() > marker.size() * 2 + 65536) pending.erase(0, pending.size() - marker.size() - 65536);
    }
    pending = "\r\n";
  };
  auto send_line = [&](const std::string& line) { (void)!write(fd, line.data(), line.size()); };
  until("\r\n* OK");
  send_line("a LOGIN \"" + user + "\" \"" + password + "\"\r\n");
  until("\r\na OK");
  send_line("b SELECT \"INBOX\"\r\n");
  until("\r\nb OK");
  total = 0;
  send_line(std::string("c UID FETCH 1:* ") + kItems + "\r\n");
  until("\r\nc OK");
  close(fd);
  return total;
}

}  // namespace

int main() {
  testing::HelperProcess dovecot(LARKPOST_DOVECOT_HELPER);
  const auto& info = dovecot.info();
  const std::string user = "bob", password = info["users"]["bob"].get<std::string>();
  net::ServerSettings settings{"127.0.0.1", info["plain"].get<uint16_t>(), net::Security::None, user};
  Runtime runtime(2);

  auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
  if (!session.ok()) {
    std::fprintf(stderr, "sign-in failed: %s\n", session.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "filling INBOX with %d messages...\n", kMessages);
  for (int n = 1; n <= kMessages; ++n) {
    auto appended = testing::run_task(runtime, (*session)->append("INBOX", "", sample(n)));
    if (!appended.ok()) {
      std::fprintf(stderr, "append failed: %s\n", appended.error().c_str());
      return 1;
    }
  }
  (void)testing::run_task(runtime, (*session)->select("INBOX"));
  // One warm-up pass so both readers find Dovecot's caches in the same state.
  (void)raw_fetch(settings.port, user, password);

  auto start = Clock::now();
  auto fetched = testing::run_task(runtime, (*session)->uid_fetch("1:*", kItems));
  double client_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!fetched.ok() || fetched->size() != kMessages) {
    std::fprintf(stderr, "fetch failed: %s\n", fetched.ok() ? "wrong count" : fetched.error().c_str());
    return 1;
  }

  start = Clock::now();
  size_t bytes = raw_fetch(settings.port, user, password);
  double raw_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("UID FETCH %s of %d messages (%zu bytes)\n", kItems, kMessages, bytes);
  std::printf("  IMAP client:        %10.0f messages/s (%.3f s)\n", kMessages / client_seconds, client_seconds);
  std::printf("  raw socket reader:  %10.0f messages/s (%.3f s)\n", kMessages / raw_seconds, raw_seconds);
  return 0;
}
