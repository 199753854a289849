#pragma once
// Which server's sender checks an account trusts: the one that wrote the Authentication-Results
// of most of the account's examined mail, once it has written enough of it.
#include <cstdint>
#include <optional>
#include <string>

namespace larkpost::parse {

// The authserv-id that Google's receiving servers write into Authentication-Results.
inline constexpr const char* kGoogleAuthServer = "mx.google.com";

// How often a server must appear before its checks are trusted.
inline constexpr int64_t kAuthServerMinimumMessages = 50;
inline constexpr int64_t kAuthServerMinimumPercent = 80;

struct AuthServerCount {
  std::string server;
  int64_t messages = 0;
};

// The most frequent server when it wrote at least 50 messages and 80 % of the `examined` ones.
std::optional<std::string> trusted_auth_server(int64_t examined, const std::optional<AuthServerCount>& most_frequent);

}  // namespace larkpost::parse
