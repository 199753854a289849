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

// Hands the source to `sink` as it arrives: a large one never stands whole in memory. A failure
// of the sink's ends the fetch with it. The session is put back after a fetch the server
// answered, and dropped after any failure. A pooled session whose connection closed while it idled is
// replaced once. Only the first answer's text is taken. An id that names no message is refused
// before any session is taken.
asio::awaitable<Status> fetch_raw_message(AppState& state, int64_t message_id, actions::SourceSink& sink,
                                          const imap::CredentialsProvider& credentials, net::TlsTrust trust = {});

// The whole source in memory.
asio::awaitable<Result<std::string>> fetch_raw_message(AppState& state, int64_t message_id,
                                                       const imap::CredentialsProvider& credentials,
                                                       net::TlsTrust trust = {});

// The reading commands' fetch, signing in with the account's own credentials; the IMAP client's
// failures are told as a sentence naming the account's server.
actions::RawFetch raw_message_fetcher(net::TlsTrust trust = {});

}  // namespace larkpost::sync
