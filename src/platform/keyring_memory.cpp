/*
 * Keeps secrets in a map keyed by service and entry name together, so one entry name under two
 * services is two secrets. read(), write() and remove() take the mutex and look at failure_ before
 * the map. A set failure therefore hides the entries without losing them, until fail_with() is
 * given nothing.
 */
#include "platform/keyring.h"

namespace larkpost::platform {

SecretRead MemoryKeyring::read(const std::string& service, const std::string& entry) {
  std::lock_guard g(mutex_);
  if (failure_) return KeyringFailure::other(*failure_);
  auto it = entries_.find({service, entry});
  if (it == entries_.end()) return KeyringFailure::not_found();
  return it->second;
}

std::optional<KeyringFailure> MemoryKeyring::write(const std::string& service, const std::string& entry,
                                                   const std::string& value) {
  std::lock_guard g(mutex_);
  if (failure_) return KeyringFailure::other(*failure_);
  entries_[{service, entry}] = value;
  return std::nullopt;
}

std::optional<KeyringFailure> MemoryKeyring::remove(const std::string& service, const std::string& entry) {
  std::lock_guard g(mutex_);
  if (failure_) return KeyringFailure::other(*failure_);
  // erase() returns how many entries went, so a second remove reports the entry missing.
  if (entries_.erase({service, entry}) == 0) return KeyringFailure::not_found();
  return std::nullopt;
}

void MemoryKeyring::fail_with(std::optional<std::string> text) {
  std::lock_guard g(mutex_);
  failure_ = std::move(text);
}

}  // namespace larkpost::platform
