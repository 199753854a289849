#pragma once
// Focused inbox overrides: the user puts one sender's mail into Focused or Other.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>
#include <string>

namespace larkpost::store {

// Sets `focused` on every message of the chosen message's account from exactly its sender
// address; answers that address as stored. The caller holds the database lock.
Result<std::string> set_focus_for_sender(db::Connection& conn, int64_t message_id, bool focused);

// Command body: changes the sender's stored mail and records the choice in `focus_overrides`.
Status set_sender_focus(App& app, AppState& state, int64_t message_id, bool focused);

}  // namespace larkpost::store
