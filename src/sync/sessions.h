#pragma once
// Opening an account's IMAP session with the account's own credentials.
#include "app/app.h"
#include "imap/pool.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace larkpost::sync {

// The account's server and secret, read afresh at each call (login_credentials).
imap::CredentialsProvider account_credentials(App& app);

// A failure of work on the account's server as the user reads it: the IMAP client's own texts
// become a sentence naming the account's server (imap::server_failure_text); others stay as they are.
std::string account_failure_text(App& app, int64_t account_id, const std::string& failure);
// The same for work on a stored message: the server of the account that holds it.
std::string message_failure_text(App& app, int64_t message_id, const std::string& failure);

// A new, logged-in session of the account's own; never one from the pool.
asio::awaitable<Result<imap::SessionPtr>> open_account_session(App& app, int64_t account_id);

}  // namespace larkpost::sync
