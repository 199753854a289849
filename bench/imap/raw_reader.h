#pragma once
// A bare socket reader of commands' answers: it only looks for the completion, which is as fast
// as a client of the same stream can be. The benchmarks measure against it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace larkpost::bench {

struct RawAnswer {
  size_t bytes = 0;
  double seconds = 0;  // from sending the command to its completion
};

// A signed-in connection with the INBOX selected, read by hand.
class RawConnection {
 public:
  RawConnection(uint16_t port, const std::string& user, const std::string& password) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    until("\r\n* OK", nullptr);
    send_line("a LOGIN \"" + user + "\" \"" + password + "\"\r\n");
    until("\r\na OK", nullptr);
    send_line("b SELECT \"INBOX\"\r\n");
    until("\r\nb OK", nullptr);
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends the commands at once and reads until the last one's tagged completion. The answers' bytes
  // also go to `answer` when given.
  RawAnswer run(const std::vector<std::string>& commands, std::string* answer = nullptr) {
    // Tags are numbers with a letter after them: GCC 12 at -O3 takes a letter put before a number
    // (a string's insert at its start) for an overlapping copy.
    std::string sent, tag;
    for (const auto& command : commands) {
      tag = std::to_string(next_tag_++) + "c";
      sent += tag + " " + command + "\r\n";
    }
    if (answer) answer->clear();
    const auto start = std::chrono::steady_clock::now();
    send_line(sent);
    const size_t bytes = until("\r\n" + tag + " OK", answer);
    return {bytes, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  }

 private:
  size_t until(const std::string& marker, std::string* answer) {
    // Only the bytes just read are searched, with the marker's length before them.
    std::string tail = "\r\n";  // so that a completion at the very start is found too
    size_t total = 0;
    while (tail.find(marker) == std::string::npos) {
      ssize_t n = read(fd_, buf_, sizeof buf_);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
      if (answer) answer->append(buf_, static_cast<size_t>(n));
      tail.append(buf_, static_cast<size_t>(n));
      if (tail.find(marker) != std::string::npos) break;
      tail.erase(0, tail.size() - std::min(tail.size(), marker.size()));
    }
    return total;
  }
  void send_line(const std::string& line) { (void)!write(fd_, line.data(), line.size()); }

  int fd_ = -1;
  int next_tag_ = 1;
  char buf_[65536];
};

inline size_t raw_fetch(uint16_t port, const std::string& user, const std::string& password, const char* items) {
  RawConnection connection(port, user, password);
  return connection.run({std::string("UID FETCH 1:* ") + items}).bytes;
}

}  // namespace larkpost::bench
