#pragma once
#include "db/connection.h"

#include <optional>
#include <string>

namespace larkpost::db {

// The caller holds the database lock.
Result<std::optional<std::string>> read_setting(Connection& conn, const std::string& key);
Status write_setting(Connection& conn, const std::string& key, const std::string& value);
// Answers whether a row went.
Result<bool> delete_setting(Connection& conn, const std::string& key);

// On/off settings count as on unless the stored text is exactly "off"; a failed read counts as on.
bool setting_is_on(Connection& conn, const std::string& key);

}  // namespace larkpost::db
