#pragma once
// Carrying the account's queued server operations (store/pending_ops.h) out on its server, oldest
// first, over the round's own session; and the IMAP routines those operations share with the
// commands that act on the server at once.
#include "app/app.h"
#include "core/result.h"
#include "imap/session.h"
#include "store/pending_ops.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace larkpost::sync {

// How often an operation is tried before it is dropped: a refusal on the sixth try drops it.
inline constexpr int64_t kMaxReplayAttempts = 6;
// UIDs per UID STORE when marking a folder read.
inline constexpr size_t kMarkReadChunk = 500;

// The two draft kinds are carried out by the drafts module, which binds these. While a slot is
// empty its operations stay queued as they are: not claimed, no attempt counted, never dropped.
// A failure counts like any other operation's: a lost connection stops the replay, a refusal or a
// draft that cannot be built uses an attempt.
struct DraftReplay {
  std::function<asio::awaitable<Status>(App&, int64_t account_id, imap::Session&, const store::DraftUploadOp&)> upload;
  std::function<asio::awaitable<Status>(App&, int64_t account_id, imap::Session&, const store::DraftDeleteOp&)>
      remove_copy;
};

// Replays the account's due operations in id order and answers how many were done and removed.
// Each operation is claimed in the database before anything is sent for it, so an undo either
// takes it back first or finds it too late. A lost connection ends the replay with its failure:
// that operation stays claimed with its attempts unchanged (it is carried out again next time),
// later ones are left untried. A refusal by the server (busy or not) counts an attempt and the
// replay goes on; an answer that cannot be read counts an attempt and ends the replay with a
// Protocol failure, since the session is no longer fit for use. An operation that used its last
// attempt is dropped: a move is taken back in the store, and the user is told once through a
// "sync-progress" error that names the account, the action and the server's answer.
// An operation whose folder's UIDVALIDITY changed since it was queued is dropped as done.
asio::awaitable<Result<uint32_t>> replay_pending_ops(App& app, AppState& state, imap::Session& session,
                                                     int64_t account_id, const DraftReplay& drafts = {});

// SELECT <path>, then UID STORE <uid> +FLAGS.SILENT (<flag>) or -FLAGS.SILENT.
asio::awaitable<Status> store_flag(imap::Session& session, std::string_view path, uint32_t uid, std::string_view flag,
                                   bool on);

// Flags the message \Deleted and removes it from the folder: UID EXPUNGE where the server offers
// UIDPLUS; else a plain EXPUNGE, but only when no other message of the folder is flagged \Deleted
// (a plain EXPUNGE would remove those too). Otherwise the message stays flagged and the answer is
// a refusal that says so.
asio::awaitable<Status> expunge_uid(imap::Session& session, std::string_view path, uint32_t uid);

}  // namespace larkpost::sync
