#pragma once
// Delivering outbox rows: the SMTP transfer, the recipients' contact use, the copy in the Sent
// folder and the row's removal, or on failure the retry time and the "send-failed" event.
#include "accounts/credentials.h"
#include "app/app.h"
#include "app/commands.h"
#include "net/tls.h"
#include "sending/outbox.h"
#include "store/clock.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace larkpost::sending {

// Bounds everything before the message is handed over (credentials, connection, sign-in and
// transfer), beyond the transport's own limit on each reply. A server that stays silent then
// costs one retry, not the outbox.
inline constexpr std::chrono::minutes kDeliveryCap{15};

struct DeliveryOptions {
  net::TlsTrust trust;  // a certificate authority tests add for SMTP and IMAP
  std::chrono::steady_clock::duration cap = kDeliveryCap;
  std::function<int64_t()> now = store::unix_now;
  accounts::TokenSource tokens;
};

// The account's IMAP settings and secret for opening sessions, read fresh at every call.
imap::CredentialsProvider imap_credentials(App& app, const accounts::TokenSource& tokens);

// Delivers one row that the caller has marked as in delivery, and clears the mark.
asio::awaitable<void> send_due_outbox(App& app, StatePtr state, const DeliveryOptions& options, DueOutboxRow row);

// Delivers the rows one after another. Each is marked as in delivery under the database lock
// first; a row cancelled since it was read is skipped.
asio::awaitable<void> deliver_rows(App& app, StatePtr state, DeliveryOptions options, std::vector<DueOutboxRow> rows);

}  // namespace larkpost::sending
