#pragma once
// A private Dovecot for a benchmark, and sessions signed in to it.
#include "imap/session.h"
#include "peers.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::bench {

struct PrivateDovecot {
  explicit PrivateDovecot(std::vector<std::string> args = {})
      : process(LARKPOST_DOVECOT_HELPER, std::move(args)),
        password(process.info()["users"][user].get<std::string>()),
        settings{"127.0.0.1", process.info()["plain"].get<uint16_t>(), net::Security::None, user} {}

  // A new session; none, the failure printed, when signing in fails.
  std::optional<imap::SessionPtr> sign_in(Runtime& runtime) const {
    auto session = testing::run_task(runtime, imap::connect_imap(settings, net::Password{password}));
    if (session.ok()) return std::move(session).value();
    std::fprintf(stderr, "sign-in failed: %s\n", session.error().c_str());
    return std::nullopt;
  }

  testing::HelperProcess process;
  const std::string user = "bob";
  const std::string password;
  const net::ServerSettings settings;
};

}  // namespace larkpost::bench
