/*
 * Checks, by a table of counts, when the most frequent authentication server is named as trusted.
 */
#include "parse/auth_server.h"

#include <gtest/gtest.h>

namespace larkpost::parse {
namespace {

TEST(TrustedAuthServer, NeedsFiftyMessagesAndEightyPercent) {
  struct Case {
    int64_t examined;
    std::optional<AuthServerCount> most_frequent;
    std::optional<std::string> trusted;
  };
  // The first filled case passes on share, 4900 against 4880, and fails only because 49 is below
  // the fifty that the server itself must reach.
  const Case cases[] = {
      {0, std::nullopt, std::nullopt},
      {61, AuthServerCount{"mx.example.net", 49}, std::nullopt},
      {62, AuthServerCount{"mx.example.net", 50}, "mx.example.net"},  // 5000 >= 4960
      {63, AuthServerCount{"mx.example.net", 50}, std::nullopt},      // 5000 < 5040
      {49, AuthServerCount{"mx.example.net", 49}, std::nullopt},      // every one, but too few
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_auth_server(c.examined, c.most_frequent), c.trusted) << c.examined;
}

}  // namespace
}  // namespace larkpost::parse
