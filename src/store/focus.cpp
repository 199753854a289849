/*
 * Applies a choice about one sender in two places under a single hold of the database lock: the
 * stored messages, and the focus_overrides setting, a JSON object from address to boolean. Their
 * scopes differ. The messages are matched by account and exact address, while the override key is
 * the lower-case address alone, with no account in it.
 */
#include "store/focus.h"

#include "app/missing.h"
#include "core/unicode_text.h"
#include "db/settings.h"
#include "ipc/json_write.h"

namespace larkpost::store {
namespace {

// The stored overrides; anything but an object of booleans counts as none.
nlohmann::json read_focus_overrides(const std::optional<std::string>& stored) {
  auto empty = nlohmann::json::object();
  if (!stored) return empty;
  // With exceptions turned off, unreadable text gives a discarded value, which is not an object
  // and so ends as no overrides.
  auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_object()) return empty;
  for (const auto& [key, entry] : value.items())
    if (!entry.is_boolean()) return empty;
  return value;
}

}  // namespace

Result<std::string> set_focus_for_sender(db::Connection& conn, int64_t message_id, bool focused) {
  struct Sender {
    int64_t account_id;
    std::string address;
  };
  LP_ASSIGN(auto sender, or_gone(conn.query_row(
                                     "SELECT account_id, from_address FROM messages WHERE id = ?1",
                                     [](const db::Row& r) {
                                       return Sender{r.int64(0), r.text(1)};
                                     },
                                     message_id),
                                 kMessageGone));
  LP_TRY(conn.execute("UPDATE messages SET focused = ?3 WHERE account_id = ?1 AND from_address = ?2", sender.account_id,
                      sender.address, focused));
  return std::move(sender.address);
}

Status set_sender_focus(App& app, AppState& state, int64_t message_id, bool focused) {
  {
    auto db = state.db.lock();
    LP_ASSIGN(auto address, set_focus_for_sender(*db, message_id, focused));
    LP_ASSIGN(auto stored, db::read_setting(*db, "focus_overrides"));
    auto overrides = read_focus_overrides(stored);
    // Adds the sender or replaces its earlier choice; the other senders' entries are written back
    // as they were read.
    overrides[lowercase_unicode(address)] = focused;
    LP_TRY(db::write_setting(*db, "focus_overrides", ipc::compact_json(overrides)));
  }
  (void)app.emit("mail-changed", 0);
  return {};
}

}  // namespace larkpost::store
