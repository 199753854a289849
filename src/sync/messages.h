#pragma once
// The messages of an account's folders in step with its server: vanished mail deleted, flags
// refreshed, new mail fetched (headers only) in chunks, locally moved copies reclaimed, and for new
// INBOX mail the blocked senders, the rules and the notification.
#include "app/app_state.h"
#include "core/result.h"
#include "imap/response.h"
#include "imap/session.h"
#include "store/mail_sync.h"
#include "sync/event_sink.h"
#include "sync/folders.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace larkpost::sync {

// New UIDs per UID FETCH of headers.
inline constexpr size_t kHeaderChunk = 200;
// Bodies fetched right after the INBOX, before the other folders.
inline constexpr uint32_t kInboxPrefetchLimit = 60;

struct FolderPlan {
  std::vector<uint32_t> vanished;  // held locally, gone from the server
  std::vector<uint32_t> fresh;     // on the server, not held locally nor named by a queued move: newest first
};

// What a pass does with the folder's UIDs; `pending` are the UIDs queued moves and expunges name.
FolderPlan plan_folder(const std::vector<uint32_t>& server_uids,
                       const std::unordered_map<uint32_t, store::StoredFlags>& local, const store::UidSet& pending);

// (unread, flagged) from a FETCH's flags; an answer without flags reads as unread and unflagged.
std::pair<bool, bool> unread_and_flagged_of_fetch(const imap::FetchData& fetch);

asio::awaitable<Status> sync_folder(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink,
                                    const StoredFolder& folder);

// The folder list, then every folder (INBOX first, with the newest INBOX bodies right after it).
asio::awaitable<Status> sync_folders(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink);

}  // namespace larkpost::sync
