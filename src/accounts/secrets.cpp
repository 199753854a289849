#include "accounts/secrets.h"

#include "db/database.h"

#include <exception>

namespace larkpost::accounts {

Result<std::string> keyring_get_secret(platform::Keyring& keyring, const std::string& entry) {
  auto read = keyring.read(db::kKeyringService, entry);
  if (auto* value = std::get_if<std::string>(&read)) return std::move(*value);
  return error(std::get<platform::KeyringFailure>(read).text);
}

Status keyring_set_secret(platform::Keyring& keyring, const std::string& entry, const std::string& value) {
  if (auto failed = keyring.write(db::kKeyringService, entry, value)) return error(failed->text);
  return {};
}

std::optional<platform::KeyringFailure> keyring_delete_secret(platform::Keyring& keyring, const std::string& entry) {
  return keyring.remove(db::kKeyringService, entry);
}

asio::awaitable<Result<std::string>> load_account_secret(Runtime& runtime, platform::Keyring& keyring,
                                                         std::string address) {
  try {
    // References only: run_blocking's task destroys its function object twice under GCC 12, which
    // only a function object with nothing to destroy survives. `address` lives in this frame.
    auto read = co_await runtime.run_blocking([&keyring, &address] { return keyring_get_secret(keyring, address); });
    if (!read) co_return error("Could not read the password from the system keyring: " + read.error());
    co_return read;
  } catch (const std::exception& e) {
    co_return error(e.what());
  }
}

std::string save_secret_failure(const std::string& detail) {
  return "Could not save the password in the system keyring: " + detail;
}

}  // namespace larkpost::accounts
