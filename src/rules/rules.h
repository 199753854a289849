#pragma once
// Rules act on newly arrived, unread INBOX mail: the first enabled rule whose sender and subject
// texts match moves, deletes, categorises, flags or marks the message read.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::rules {

using ipc::Rule;

// What a rule looks at of a newly fetched message.
struct RuleHeaders {
  std::string from_name;
  std::string from_address;
  std::string subject;
};

// The caller holds the database lock.
Result<std::vector<Rule>> load_rules(db::Connection& conn);
Result<int64_t> upsert_rule(db::Connection& conn, const Rule& rule);

bool contains_ignore_case(std::string_view haystack, std::string_view needle);
bool rule_matches(const Rule& rule, const RuleHeaders& headers);

// Takes the database lock itself. Only the first matching rule acts; its moves are due at once.
Status apply_rules(AppState& state, const std::vector<Rule>& rules, int64_t account_id, int64_t message_id,
                   const RuleHeaders& headers, int64_t now);

// Command bodies.
Result<std::vector<Rule>> list_rules(AppState& state);
Result<int64_t> save_rule(AppState& state, const Rule& rule);
Status delete_rule(AppState& state, int64_t id);

// Registers list_rules, save_rule and delete_rule.
void register_commands(CommandRegistry& registry);

}  // namespace larkpost::rules
