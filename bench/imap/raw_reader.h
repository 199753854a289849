#pragma once
// A bare socket reader of one UID FETCH answer: it only looks for the completion, which is as fast
// as a client of the same stream can be. The benchmarks measure against it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace larkpost::bench {

// Reads until the tagged completion; returns the bytes received.
inline size_t raw_fetch(uint16_t port, const std::string& user, const std::string& password, const char* items) {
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
  send_line(std::string("c UID FETCH 1:* ") + items + "\r\n");
  until("\r\nc OK");
  close(fd);
  return total;
}

}  // namespace larkpost::bench
