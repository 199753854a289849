#pragma once
// A local stand-in for Google's token and revocation endpoints, run as a child process for the
// life of the object. The last element of an endpoint's path chooses the answer (see
// data/fake_oauth_server.py).
#include "oauth/google_client.h"
#include "support/test_support.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace larkpost::testing {

class FakeOAuthServer {
 public:
  FakeOAuthServer();
  ~FakeOAuthServer();
  FakeOAuthServer(const FakeOAuthServer&) = delete;
  FakeOAuthServer& operator=(const FakeOAuthServer&) = delete;

  std::string url(const std::string& path) const;
  // Endpoints whose token and revocation answers follow the given modes.
  oauth::GoogleEndpoints endpoints(const std::string& token_mode, const std::string& revoke_mode = "ok") const;
  // Every request so far as "POST <path> <body>".
  std::vector<std::string> requests() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace larkpost::testing
