/*
 * Stores mail rules as rows with two JSON columns, tests them against a message's headers and
 * carries out the first match. Reading is lenient, so a damaged row loads with blank texts instead
 * of failing the whole list. Blank conditions are refused on saving and ignored on matching, which
 * keeps such a row from acting on all mail. Functions taking a Connection rely on the caller's
 * lock, while those taking AppState lock for themselves.
 */
#include "rules/rules.h"

#include "app/commands.h"
#include "core/unicode_text.h"
#include "ipc/json_write.h"
#include "store/flags.h"
#include "store/moves.h"
#include "store/pending_ops.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace larkpost::rules {
namespace {

// Rule moves pass a base time one undo window in the past, so they are due at once.
constexpr int64_t kDueAtOnce = store::kUndoWindowSeconds;

// A value that is no object, a missing key and a non-string value all give empty text, so the
// callers need no error path.
std::string stored_text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Rule read_rule_row(const db::Row& r) {
  // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
  // object. A row whose conditions are "[1" thus gets blank sender and subject texts, and
  // rule_matches turns it down.
  auto conditions = nlohmann::json::parse(r.text(3), nullptr, false);
  auto actions = nlohmann::json::parse(r.text(4), nullptr, false);
  return Rule{r.int64(0),
              r.text(1),
              r.boolean(2),
              stored_text(conditions, "from"),
              stored_text(conditions, "subject"),
              stored_text(actions, "action"),
              stored_text(actions, "target")};
}

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

// Sets the flag locally and queues it for the server when the message has a UID somewhere.
Status flag_and_queue(AppState& state, int64_t account_id, int64_t message_id, bool mark_read) {
  auto db = state.db.lock();
  // Exactly one of the two marks holds a value: reading sets unread to false, flagging sets
  // flagged to true, and the other is nullopt.
  const std::optional<bool> unread = mark_read ? std::optional<bool>(false) : std::nullopt;
  const std::optional<bool> flagged = mark_read ? std::nullopt : std::optional<bool>(true);
  LP_TRY(store::update_message_marks(*db, message_id, unread, flagged));
  LP_ASSIGN(auto location, store::message_location(*db, message_id));
  // Without a server location there is nothing to address the operation to, so the local mark
  // alone counts as success.
  if (!location) return {};
  const store::FlagOp flag{location->path, location->uid, mark_read ? "\\Seen" : "\\Flagged", true};
  LP_TRY(store::queue_pending_op(*db, account_id, flag, 0));
  return {};
}

}  // namespace

Result<std::vector<Rule>> load_rules(db::Connection& conn) {
  // The order decides which rule wins, since apply_rules stops at the first match. Rules with
  // equal positions fall back to the order of their ids.
  return conn.query_all("SELECT id, name, enabled, conditions, actions FROM rules ORDER BY position, id",
                        read_rule_row);
}

Result<int64_t> upsert_rule(db::Connection& conn, const Rule& rule) {
  // Keys in the written order are also their byte order.
  const std::string conditions = ipc::compact_json({{"from", rule.from_contains}, {"subject", rule.subject_contains}});
  const std::string actions = ipc::compact_json({{"action", rule.action}, {"target", rule.target}});
  // Id 0 stands for a rule not stored yet. For any other id the row count tells whether it still
  // exists; at 0 changed rows the code falls through to the insert, so the returned id can differ
  // from the one passed in.
  if (rule.id != 0) {
    LP_ASSIGN(int64_t changed, conn.execute("UPDATE rules SET name = ?2, enabled = ?3, conditions = ?4, actions = ?5 "
                                            "WHERE id = ?1",
                                            rule.id, rule.name, rule.enabled, conditions, actions));
    if (changed > 0) return rule.id;
    // The rule was deleted meanwhile (say, in another window): keep the user's work as a new rule.
  }
  LP_TRY(conn.execute("INSERT INTO rules (name, enabled, conditions, actions) VALUES (?1, ?2, ?3, ?4)", rule.name,
                      rule.enabled, conditions, actions));
  return conn.last_insert_rowid();
}

// Trims the needle but not the haystack, then compares both in lower case: " Invoice " is found in
// "Your invoice 12". A blank needle matches everything, which lets a rule leave one of its two
// conditions open.
bool contains_ignore_case(std::string_view haystack, std::string_view needle) {
  const std::string trimmed = trim_unicode(needle);
  if (trimmed.empty()) return true;
  return lowercase_unicode(haystack).find(lowercase_unicode(trimmed)) != std::string::npos;
}

bool rule_matches(const Rule& rule, const RuleHeaders& headers) {
  // Both texts blank would match every message, because contains_ignore_case accepts a blank
  // needle. One filled text is enough: with sender "shop" and no subject, the sender alone
  // decides.
  if (!rule.enabled || (blank(rule.from_contains) && blank(rule.subject_contains))) return false;
  // Name and address are joined so that one text can match in either of them.
  const std::string sender = headers.from_name + " " + headers.from_address;
  return contains_ignore_case(sender, rule.from_contains) &&
         contains_ignore_case(headers.subject, rule.subject_contains);
}

Status apply_rules(AppState& state, const std::vector<Rule>& rules, int64_t account_id, int64_t message_id,
                   const RuleHeaders& headers, int64_t now) {
  // A disabled rule never matches, so it does not stop a later one from acting.
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const Rule& r) { return rule_matches(r, headers); });
  if (rule == rules.end()) return {};
  if (rule->action == "move") {
    std::optional<int64_t> folder_id;
    {
      auto db = state.db.lock();
      LP_ASSIGN(folder_id, store::find_folder_by_name_or_role(*db, account_id, rule->target));
    }
    // A target folder that is not found ends the work as a success with the message left in place;
    // later rules are not tried in its stead.
    if (!folder_id) return {};
    LP_TRY(store::move_message(state, message_id, *folder_id, now - kDueAtOnce));
  } else if (rule->action == "delete") {
    LP_TRY(store::move_to_role_folder(state, message_id, "trash", now - kDueAtOnce));
  } else if (rule->action == "category") {
    auto db = state.db.lock();
    LP_TRY(store::update_categories(*db, message_id, {rule->target}));
  } else if (rule->action == "flag" || rule->action == "read") {
    LP_TRY(flag_and_queue(state, account_id, message_id, rule->action == "read"));
  }
  return {};
}

Result<std::vector<Rule>> list_rules(AppState& state) {
  auto db = state.db.lock();
  return load_rules(*db);
}

Result<int64_t> save_rule(AppState& state, const Rule& rule) {
  if (blank(rule.name)) return error("Give the rule a name.");
  // Refuses the very rules that rule_matches would ignore, before the database is locked.
  if (blank(rule.from_contains) && blank(rule.subject_contains)) return error("Add a sender or a subject to match.");
  auto db = state.db.lock();
  return upsert_rule(*db, rule);
}

// An id that no row has deletes nothing and still succeeds, so deleting twice is harmless.
Status delete_rule(AppState& state, int64_t id) {
  auto db = state.db.lock();
  LP_TRY(db->execute("DELETE FROM rules WHERE id = ?1", id));
  return {};
}

void register_commands(CommandRegistry& registry) {
  registry.add<"list_rules">(list_rules);
  registry.add<"save_rule">(save_rule);
  registry.add<"delete_rule">(delete_rule);
}

}  // namespace larkpost::rules
