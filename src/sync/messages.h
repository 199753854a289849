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
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace larkpost::sync {

// New UIDs per UID FETCH of headers.
inline constexpr size_t kHeaderChunk = 200;
// Bodies fetched right after the INBOX, before the other folders.
inline constexpr uint32_t kInboxPrefetchLimit = 60;

struct FolderPlan {
  std::vector<uint32_t> vanished;  // held locally, gone from the server; ascending
  std::vector<uint32_t> fresh;     // on the server, not held locally nor named by a queued move: newest first
  size_t kept = 0;                 // held locally and still on the server
};

// What a pass does with the folder's UIDs: `server_uids` in any order, `local` as folder_uids
// reads it (ascending), `pending` the UIDs queued moves and expunges name. One walk along both
// sorted lists: at 100,000 messages hash sets of them took about 20 ms a pass.
FolderPlan plan_folder(std::vector<uint32_t> server_uids, const std::vector<store::StoredUid>& local,
                       const store::UidSet& pending);

// What a round's passes remember of its folders: each folder's stored UIDs and marks, and the
// store's placement generation they were read at. A pass that finds the generation where it was
// takes them from here instead of reading the folder again (a fifth of a second at 100,000
// messages, every pass); any change to the placements or marks, the sync's own included, makes
// the next pass read them afresh.
class FolderMemory {
 public:
  // The folder's UIDs as read at `generation`, taken out of the memory; none when they were read
  // at another generation or never.
  std::optional<std::vector<store::StoredUid>> take(int64_t folder_id, int64_t generation);
  void keep(int64_t folder_id, int64_t generation, std::vector<store::StoredUid> local);
  // Forgets the folders not in the list (removed from the server).
  void keep_only(const std::vector<StoredFolder>& folders);

 private:
  struct Remembered {
    int64_t generation = 0;
    std::vector<store::StoredUid> local;
  };
  std::unordered_map<int64_t, Remembered> folders_;
};

// (unread, flagged) from a FETCH's flags; an answer without flags reads as unread and unflagged.
std::pair<bool, bool> unread_and_flagged_of_fetch(const imap::FetchData& fetch);

asio::awaitable<Status> sync_folder(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink,
                                    const StoredFolder& folder, FolderMemory& memory);

// The folder list, then every folder (INBOX first, with the newest INBOX bodies right after it).
// `memory` lives as long as the round.
asio::awaitable<Status> sync_folders(AppState& state, imap::Session& session, int64_t account_id, SyncEventSink& sink,
                                     FolderMemory& memory);

}  // namespace larkpost::sync
