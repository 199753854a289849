#pragma once
// The system keyring: one text secret per (service, entry name). "Missing" is reported apart from
// every other failure, because callers treat a missing entry very differently from a keyring that
// is locked, absent or refusing.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace larkpost::platform {

inline constexpr const char* kMissingEntryText = "No matching entry found in secure storage";

struct KeyringFailure {
  bool missing = false;
  std::string text;

  static KeyringFailure not_found() { return {true, kMissingEntryText}; }
  static KeyringFailure other(std::string text) { return {false, std::move(text)}; }
};

using SecretRead = std::variant<std::string, KeyringFailure>;

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual SecretRead read(const std::string& service, const std::string& entry) = 0;
  // Creates the entry or replaces its value.
  virtual std::optional<KeyringFailure> write(const std::string& service, const std::string& entry,
                                              const std::string& value) = 0;
  virtual std::optional<KeyringFailure> remove(const std::string& service, const std::string& entry) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.
std::unique_ptr<Keyring> make_secret_service_keyring();

// A keyring that lives in memory, for tests and for machines without a Secret Service in CI.
class MemoryKeyring : public Keyring {
 public:
  SecretRead read(const std::string& service, const std::string& entry) override;
  std::optional<KeyringFailure> write(const std::string& service, const std::string& entry,
                                      const std::string& value) override;
  std::optional<KeyringFailure> remove(const std::string& service, const std::string& entry) override;

  // Makes every later call fail as a locked or absent keyring would.
  void fail_with(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace larkpost::platform
