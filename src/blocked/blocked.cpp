/*
 * Keeps the blocked senders as a JSON array of strings in one setting and moves a blocked sender's
 * inbox mail to junk. New entries are trimmed and lowercased: a full address or, with a leading @,
 * a domain that also covers its subdomains. Blocking saves the entry and finds the matching inbox
 * messages under the database lock, then releases it before moving them and scheduling a delayed
 * wake for their accounts.
 */
#include "blocked/blocked.h"

#include "app/commands.h"
#include "app/sync_workers.h"
#include "core/unicode_text.h"
#include "db/settings.h"
#include "ipc/json_write.h"
#include "store/clock.h"
#include "store/moves.h"

#include <algorithm>

namespace larkpost::blocked {
namespace {

constexpr const char* kSetting = "blocked_senders";

std::string normalized(std::string_view address) { return lowercase_unicode(trim_unicode(address)); }

}  // namespace

std::optional<std::string> blocked_entry_for(std::string_view address, bool whole_domain) {
  std::string entry = normalized(address);
  auto at = entry.find('@');
  if (at == std::string::npos || at + 1 == entry.size()) return std::nullopt;
  if (whole_domain) return entry.substr(at);
  return entry;
}

bool is_sender_blocked(const std::vector<std::string>& list, std::string_view address) {
  const std::string sender = normalized(address);
  const auto at = sender.find('@');
  const std::string_view domain =
      at == std::string::npos ? std::string_view() : std::string_view(sender).substr(at + 1);
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    if (!entry.starts_with('@')) return entry == sender;
    const std::string_view blocked_domain = std::string_view(entry).substr(1);
    if (domain.empty()) return false;
    if (domain == blocked_domain) return true;
    // The character before the suffix must be a dot. Against example.com (11 characters),
    // mail.example.com (16) has one at index 16 - 11 - 1 = 4 and matches; notexample.com has a t
    // at index 2 and does not.
    return domain.size() > blocked_domain.size() && domain.ends_with(blocked_domain) &&
           domain[domain.size() - blocked_domain.size() - 1] == '.';
  });
}

Result<std::vector<std::string>> load_blocked_senders(db::Connection& conn) {
  LP_ASSIGN(auto stored, db::read_setting(conn, kSetting));
  std::vector<std::string> list;
  if (!stored) return list;
  // With exceptions off, malformed JSON gives a discarded value, which is no array and so reads as
  // an empty list.
  auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_array()) return list;
  for (const auto& entry : value) {
    // One element that is not a string empties the whole result, including entries already read.
    if (!entry.is_string()) return std::vector<std::string>{};
    list.push_back(entry.get<std::string>());
  }
  return list;
}

Status save_blocked_senders(db::Connection& conn, const std::vector<std::string>& list) {
  return db::write_setting(conn, kSetting, ipc::compact_json(nlohmann::json(list)));
}

Result<std::vector<int64_t>> find_blocked_in_inbox(db::Connection& conn, const std::string& entry) {
  // The store's look-up only narrows; the exact test decides.
  const std::string needle = entry.starts_with('@') ? entry.substr(1) : entry;
  LP_ASSIGN(auto candidates, store::inbox_senders_containing(conn, needle));
  const std::vector<std::string> only_entry{entry};
  std::vector<int64_t> blocked;
  for (const auto& candidate : candidates)
    if (is_sender_blocked(only_entry, candidate.address)) blocked.push_back(candidate.message_id);
  return blocked;
}

Result<std::vector<int64_t>> block_sender(App& app, AppState& state, int64_t message_id, bool whole_domain) {
  std::vector<int64_t> found;
  {
    // The lock spans the duplicate check and the save. It ends with this block because
    // accounts_of_messages below is given state.db itself, not the locked connection.
    auto db = state.db.lock();
    LP_ASSIGN(auto address, store::message_sender_address(*db, message_id));
    auto entry = blocked_entry_for(address, whole_domain);
    if (!entry) return error("This message has no sender address to block.");
    LP_ASSIGN(auto list, load_blocked_senders(*db));
    // An entry already listed is not stored twice, but its inbox messages are still found and
    // moved.
    if (std::find(list.begin(), list.end(), *entry) == list.end()) {
      list.push_back(*entry);
      LP_TRY(save_blocked_senders(*db, list));
    }
    LP_ASSIGN(found, find_blocked_in_inbox(*db, *entry));
  }
  const auto accounts = store::accounts_of_messages(state.db, found);
  std::vector<int64_t> op_ids;
  for (int64_t id : found) {
    // A message that cannot move (an account without Junk, a move still waiting) stays put.
    auto moved = store::move_to_role_folder(state, id, "junk", store::unix_now());
    // A failed move and a move without an op id are both left out, and the loop goes on.
    if (moved && *moved) op_ids.push_back(**moved);
  }
  (void)app.emit("mail-changed", 0);
  delayed_wake_task(app, accounts, store::kMoveWakeDelay);
  return op_ids;
}

void register_commands(CommandRegistry& registry) { registry.add<"block_sender">(block_sender); }

}  // namespace larkpost::blocked
