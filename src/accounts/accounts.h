#pragma once
#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::accounts {

struct AccountInfo {
  int64_t id = 0;
  std::string address;
  std::string display_name;
  std::string kind;
  std::optional<std::string> auth_server;
};

// Every account in the user's order (position, then id). The caller holds the database lock.
Result<std::vector<AccountInfo>> query_accounts(db::Connection& conn);

}  // namespace larkpost::accounts
