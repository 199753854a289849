#pragma once
// An account's mail servers: the JSON stored in the `settings` column of `accounts` and the
// server records inside a new account's argument.
#include "ipc/read.h"
#include "net/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkpost::ipc {

// The network clients' own server records, given their JSON form here.
using net::Security;
using net::ServerSettings;

struct AccountSettings {
  std::optional<ServerSettings> imap;
  std::optional<ServerSettings> smtp;
  bool oauth = false;
};

std::string_view security_name(Security security);

void write_json(std::string& out, Security security);
void write_json(std::string& out, const ServerSettings& server);
void write_json(std::string& out, const AccountSettings& settings);
std::string account_settings_to_json(const AccountSettings& settings);

Status read_into(const JsonValue& value, Security& out);
Status read_into(const JsonValue& value, ServerSettings& out);
Status read_into(const JsonValue& value, AccountSettings& out);

// Reads the column text; a failure reads "{reason} at line {} column {}".
Result<AccountSettings> read_account_settings(std::string_view text);

}  // namespace larkpost::ipc
