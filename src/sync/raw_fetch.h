#pragma once
// A stored message's complete source, fetched byte for byte from its server on a session borrowed
// from the account's pool: the database keeps no copy of it. BODY.PEEK leaves \Seen as it was.
#include "actions/raw_message.h"
#include "app/app.h"
#include "imap/pool.h"
#include "net/tls.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace larkpost::sync {

// The session is put back after a fetch the server answered, and dropped after any failure.
asio::awaitable<Result<std::string>> fetch_raw_message(AppState& state, int64_t message_id,
                                                       const imap::CredentialsProvider& credentials,
                                                       net::TlsTrust trust = {});

// The reading commands' fetch, signing in with the account's own credentials.
actions::RawFetch raw_message_fetcher(net::TlsTrust trust = {});

}  // namespace larkpost::sync
