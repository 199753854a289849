#pragma once
// Sender-check and unsubscribe data of stored mail whose headers were never examined (mail stored
// before the checks existed, or by a schema upgrade that reset them), and the account's trusted
// sender-check server chosen from what was found.
#include "app/app_state.h"
#include "core/result.h"
#include "imap/session.h"

#include <asio/awaitable.hpp>

#include <cstdint>

namespace larkpost::sync {

inline constexpr uint32_t kSenderCheckBackfillLimit = 4000;

// Fetches the header blocks of up to `limit` such messages and stores their two texts (empty when
// the server sent nothing for a message). Answers whether such a message is still left.
asio::awaitable<Result<bool>> backfill_sender_checks(AppState& state, imap::Session& session, int64_t account_id,
                                                     uint32_t limit = kSenderCheckBackfillLimit);

// Chooses the account's trusted sender-check server again; answers whether the setting changed.
Result<bool> refresh_auth_server(AppState& state, int64_t account_id);

}  // namespace larkpost::sync
