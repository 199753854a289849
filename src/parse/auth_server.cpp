/*
 * Holds the most frequent server's count against an absolute floor and a share of the examined
 * mail.
 */
#include "parse/auth_server.h"

namespace larkpost::parse {

std::optional<std::string> trusted_auth_server(int64_t examined, const std::optional<AuthServerCount>& most_frequent) {
  // Multiplied out to stay in integers: of 100 examined messages, 79 fail and 80 pass.
  if (most_frequent && most_frequent->messages >= kAuthServerMinimumMessages &&
      most_frequent->messages * 100 >= examined * kAuthServerMinimumPercent) {
    return most_frequent->server;
  }
  return std::nullopt;
}

}  // namespace larkpost::parse
