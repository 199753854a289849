/*
 * Reads, writes and deletes secrets under one keyring service name, with the entry name telling
 * accounts apart. The three keyring functions work on the calling thread; load_account_secret
 * wraps the read in a job for the blocking pool and awaits it.
 */
#include "accounts/secrets.h"

#include "db/database.h"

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

// Hands back the keyring's failure whole, where the reader and the setter reduce it to its text.
std::optional<platform::KeyringFailure> keyring_delete_secret(platform::Keyring& keyring, const std::string& entry) {
  return keyring.remove(db::kKeyringService, entry);
}

asio::awaitable<Result<std::string>> load_account_secret(Runtime& runtime, platform::Keyring& keyring,
                                                         std::string address) {
  // The job owns its address but only refers to the keyring, which must outlive it.
  auto load = [&keyring, address = std::move(address)] { return keyring_get_secret(keyring, address); };
  auto read = co_await runtime.run_blocking(std::move(load));
  if (!read) co_return error("Could not read the password from the system keyring: " + read.error());
  co_return read;
}

std::string save_secret_failure(const std::string& detail) {
  return "Could not save the password in the system keyring: " + detail;
}

}  // namespace larkpost::accounts
