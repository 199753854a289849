#pragma once
// The page's commands that act on an account's server while the user waits: set_flags (the local
// marks at once, \Seen and \Flagged on the server or queued) and search_server (search the
// server, fetch the bodies of what it finds, store them).
#include "app/commands.h"
#include "imap/pool.h"
#include "net/tls.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::sync {

// Bodies fetched per UID FETCH, and at most this many fetches per folder and search.
inline constexpr size_t kSearchFetchChunk = 20;
inline constexpr size_t kSearchFetchChunksPerFolder = 10;

inline constexpr std::string_view kSearchNotAscii =
    "Server search only supports plain English letters and digits for now.";

// A flag the server could not take at once is queued for the account's next round; pinning
// stays local.
Task<void> set_flags(App& app, StatePtr state, int64_t id, std::optional<bool> unread, std::optional<bool> flagged,
                     std::optional<bool> pinned, const imap::CredentialsProvider& credentials,
                     net::TlsTrust trust = {});

// One "TEXT <term>" piece of the search key per term, its backslashes and double quotes removed.
std::vector<std::string> quote_search_term(const std::vector<std::string>& terms);

// Answers how many bodies were fetched and stored. A folder the server refuses to open is passed
// over; a lost connection is tried once more on a fresh session and then fails the search.
Task<uint32_t> search_server(App& app, StatePtr state, std::string query, std::optional<int64_t> account_id,
                             const imap::CredentialsProvider& credentials, net::TlsTrust trust = {});

// set_flags and search_server, signing in with each account's own credentials.
void register_commands(CommandRegistry& registry, net::TlsTrust trust = {});

}  // namespace larkpost::sync
