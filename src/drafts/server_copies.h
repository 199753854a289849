#pragma once
// The server side of drafts, run by the account's sync round when it replays the queued work: the
// newest copy of a draft appended to the Drafts folder with the older copies removed, and all
// copies of a discarded draft removed. Copies are told apart by their exact Message-ID, so no
// other message of the folder is ever touched.
#include "app/app.h"
#include "core/result.h"
#include "imap/session.h"
#include "store/pending_ops.h"
#include "sync/replay.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string_view>

namespace larkpost::drafts {

// Removes from `path` every message whose Message-ID header is exactly `message_id` (angle
// brackets aside); with `keep_newest`, the one with the highest UID stays. The server's header
// search matches parts of ids too, so the found messages' ids are fetched and compared before
// anything is removed. Refuses an id that usable_message_id does not accept.
asio::awaitable<Status> remove_draft_copies(imap::Session& session, std::string_view path, std::string_view message_id,
                                            bool keep_newest);

// Appends the draft's current copy with \Draft and \Seen, then removes the older copies. Nothing
// is sent when there is nothing to upload (draft gone, no Message-ID, no Drafts folder).
asio::awaitable<Status> upload_draft(App& app, int64_t account_id, imap::Session& session,
                                     const store::DraftUploadOp& op);
// Removes every server copy of a discarded draft.
asio::awaitable<Status> remove_draft_copy(App& app, int64_t account_id, imap::Session& session,
                                          const store::DraftDeleteOp& op);

// The two above, as the account's sync round replays the queued draft work.
sync::DraftReplay draft_replay();

}  // namespace larkpost::drafts
