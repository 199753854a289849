#pragma once
// Account secrets (passwords and Google refresh tokens) live only in the system keyring, under the
// service "Larkpost" and the account's address.
#include "core/result.h"
#include "core/runtime.h"
#include "platform/keyring.h"

#include <optional>
#include <string>

namespace larkpost::accounts {

// Blocking: callers run these on the runtime's blocking pool.
Result<std::string> keyring_get_secret(platform::Keyring& keyring, const std::string& entry);
Status keyring_set_secret(platform::Keyring& keyring, const std::string& entry, const std::string& value);
std::optional<platform::KeyringFailure> keyring_delete_secret(platform::Keyring& keyring, const std::string& entry);

// Reads an account's secret on the blocking pool; the error is a text for the user.
asio::awaitable<Result<std::string>> load_account_secret(Runtime& runtime, platform::Keyring& keyring,
                                                         std::string address);

// What a writer answers when storing a secret failed.
std::string save_secret_failure(const std::string& detail);

}  // namespace larkpost::accounts
