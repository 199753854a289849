#pragma once
// The sign-in tests that adding an account runs against the real servers: the IMAP client's
// connect and login, and the SMTP client's connection test.
#include "accounts/adding.h"
#include "net/tls.h"

namespace larkpost::accounts {

// The services of the running program: the desktop's browser, Google's endpoints and the system
// clock. `trust` adds a certificate authority for tests; the built-in anchors are always used.
AccountServices account_services(const net::TlsTrust& trust = {});

}  // namespace larkpost::accounts
