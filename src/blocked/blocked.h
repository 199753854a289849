#pragma once
// Blocked senders: the list in the setting `blocked_senders` (a JSON array of entries, each a
// lower-cased address or "@" and a domain), the matching rule, and blocking a message's sender,
// which also moves the sender's stored INBOX mail to Junk with the usual undo window.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::blocked {

// The entry that blocks the address (or, with `whole_domain`, its domain); none for a text that
// has no "@" or nothing after it.
std::optional<std::string> blocked_entry_for(std::string_view address, bool whole_domain);

// Needs no database: the folder sync loads the list once and asks for every new message.
bool is_sender_blocked(const std::vector<std::string>& list, std::string_view address);

// The caller holds the database lock. Only a failed read of the setting is an error.
Result<std::vector<std::string>> load_blocked_senders(db::Connection& conn);
Status save_blocked_senders(db::Connection& conn, const std::vector<std::string>& list);
// Stored INBOX mail of every account that the entry blocks.
Result<std::vector<int64_t>> find_blocked_in_inbox(db::Connection& conn, const std::string& entry);

// Command body: answers the ids of the queued moves to Junk, which undo can take back.
Result<std::vector<int64_t>> block_sender(App& app, AppState& state, int64_t message_id, bool whole_domain);

// Registers block_sender.
void register_commands(CommandRegistry& registry);

}  // namespace larkpost::blocked
