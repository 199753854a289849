#pragma once
// Removing an account: its rows, its sync loop, its pooled session, its cached access token, its
// secret in the keyring and, for a Google sign-in, the grant at Google.
#include "app/commands.h"
#include "oauth/google_client.h"

#include <cstdint>

namespace larkpost::accounts {

// Messages are deleted in batches of this many, with the database lock released in between.
inline constexpr int64_t kDeleteBatch = 2000;

// Deletes the account's messages batch by batch, each batch its own task on the blocking pool so
// that other work gets the database in between; then, in one transaction, messages stored since,
// the auth_server_<id> setting and the account row, whose cascades take folders, threads, drafts,
// outbox rows, pending operations and signature defaults.
asio::awaitable<Status> delete_account_rows(Runtime& runtime, db::DbHandle db, int64_t id);

// The command body; `endpoints` says where a Google grant is withdrawn.
Task<void> remove_account(App& app, StatePtr state, int64_t id,
                          const oauth::GoogleEndpoints& endpoints = oauth::google_endpoints());

}  // namespace larkpost::accounts
