#pragma once
// Message bodies: fetched ahead of reading for the newest mail, and on demand when a message
// without a stored body is opened.
#include "app/app.h"
#include "core/result.h"
#include "imap/session.h"
#include "net/tls.h"
#include "parse/message.h"
#include "store/message_detail.h"
#include "sync/event_sink.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::sync {

// Messages per UID FETCH while prefetching.
inline constexpr size_t kPrefetchChunk = 20;
// Bodies prefetched per pass of a round, so that new mail is looked at between batches.
inline constexpr uint32_t kPrefetchPerPass = 400;

using imap::uid_set_text;

// What becomes of a requested message whose text the server no longer sends.
enum class MissingOnServer {
  StoreEmpty,  // an empty body, so it is never asked for again
  Fail,        // "This message is no longer on the server."
};

// Selects the folder, fetches the requested messages' texts and stores their bodies. A message
// deleted locally meanwhile is passed over. A message too large to read (actions::too_large_refusal)
// is not asked for, and one whose text the server announces larger than that, or than the client
// can hold, is passed over as it arrives: its body is the sentence that says so (with its real
// size), so it is never asked for again, one such message never fails the fetch (and with it every
// round), and the reading pane shows why.
asio::awaitable<Status> fetch_bodies(AppState& state, imap::Session& session, const std::string& path,
                                     const std::vector<store::BodyRequest>& requests,
                                     MissingOnServer missing = MissingOnServer::StoreEmpty);

// Fetches the bodies of up to `limit` of the account's newest messages dated at or after `cutoff`
// that have none, reporting "bodies" progress after every chunk. Answers whether such a message
// is still left.
asio::awaitable<Result<bool>> prefetch_bodies(SyncEventSink& sink, int64_t account_id, int64_t cutoff, AppState& state,
                                              imap::Session& session, uint32_t limit);

// The prefetch's date limit from the setting body_days: 0 (none) unless it is a whole number of
// days of at least 1; a number of days reaching back before the epoch means no limit either.
int64_t prefetch_cutoff(const std::optional<std::string>& body_days, int64_t now);

// Fetching one body for the reading pane on a session from the account's pool.
store::BodyFetcher body_fetcher(net::TlsTrust trust = {});

}  // namespace larkpost::sync
