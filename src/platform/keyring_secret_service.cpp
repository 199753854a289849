#include "platform/keyring.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <variant>

namespace larkpost::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema built{};
    built.name = "org.larkpost.app.Secret";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &s;
}

// How long a keyring call may take. Reaching the service is quick when it runs; the answer itself
// may wait for the user to unlock the keyring in the desktop's prompt.
constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::chrono::seconds kAnswerLimit{60};
constexpr std::chrono::seconds kSilentPause{60};

// Cancels one keyring call that has not ended within its limit. A Secret Service that never
// answers (hung, or taking calls it never serves) would otherwise hold the caller for good, and at
// start the caller is the window's thread.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::seconds limit)
      : limit_(limit), cancellable_(g_cancellable_new()), watcher_([this] {
          std::unique_lock lock(mutex_);
          if (!ended_cv_.wait_for(lock, limit_, [this] { return ended_; })) {
            expired_ = true;
            g_cancellable_cancel(cancellable_);
          }
        }) {}
  ~CallLimit() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

  // The failure of the call this limit watched; takes `err`.
  KeyringFailure failure(GError* err) {
    std::lock_guard lock(mutex_);
    if (!expired_) {
      std::string text = err && err->message ? err->message : "the Secret Service did not answer";
      if (err) g_error_free(err);
      return KeyringFailure::other(std::move(text));
    }
    if (err) g_error_free(err);
    return KeyringFailure::other("the system keyring did not answer within " + std::to_string(limit_.count()) +
                                 " seconds");
  }

 private:
  const std::chrono::seconds limit_;
  GCancellable* const cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  bool expired_ = false;
  std::thread watcher_;
};

GHashTable* attributes(const std::string& service, const std::string& entry) {
  return secret_attributes_build(schema(), "service", service.c_str(), "account", entry.c_str(), nullptr);
}

class SecretServiceKeyring : public Keyring {
 public:
  SecretRead read(const std::string& service, const std::string& entry) override {
    auto connected = connect();
    if (auto* failed = std::get_if<KeyringFailure>(&connected)) return *failed;
    SecretService* svc = std::get<SecretService*>(connected);
    GHashTable* attrs = attributes(service, entry);
    // Unlocking may prompt the user; an item that stays locked is a keyring failure, never
    // "missing", so a locked keyring can never make the program think its key is gone.
    CallLimit limit(kAnswerLimit);
    GError* err = nullptr;
    GList* items = secret_service_search_sync(
        svc, schema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        limit.cancellable(), &err);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    if (err) return limit.failure(err);
    if (!items) return KeyringFailure::not_found();
    SecretRead outcome = KeyringFailure::other("The system keyring is locked.");
    auto* item = static_cast<SecretItem*>(items->data);
    if (!secret_item_get_locked(item)) {
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        outcome = std::string(bytes, length);
        secret_value_unref(value);
      } else {
        outcome = KeyringFailure::other("The system keyring did not hand out the secret.");
      }
    }
    g_list_free_full(items, g_object_unref);
    return outcome;
  }

  std::optional<KeyringFailure> write(const std::string& service, const std::string& entry,
                                      const std::string& value) override {
    auto connected = connect();
    if (auto* failed = std::get_if<KeyringFailure>(&connected)) return *failed;
    g_object_unref(std::get<SecretService*>(connected));
    GHashTable* attrs = attributes(service, entry);
    std::string label = service + " " + entry;
    CallLimit limit(kAnswerLimit);
    GError* err = nullptr;
    gboolean ok = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                              limit.cancellable(), &err);
    g_hash_table_unref(attrs);
    if (!ok) return limit.failure(err);
    return std::nullopt;
  }

  std::optional<KeyringFailure> remove(const std::string& service, const std::string& entry) override {
    auto connected = connect();
    if (auto* failed = std::get_if<KeyringFailure>(&connected)) return *failed;
    g_object_unref(std::get<SecretService*>(connected));
    GHashTable* attrs = attributes(service, entry);
    CallLimit limit(kAnswerLimit);
    GError* err = nullptr;
    gboolean removed = secret_password_clearv_sync(schema(), attrs, limit.cancellable(), &err);
    g_hash_table_unref(attrs);
    if (err) return limit.failure(err);
    if (!removed) return KeyringFailure::not_found();
    return std::nullopt;
  }
 private:
  // The session's Secret Service, or why it cannot be reached. libsecret keeps the connection once
  // made, so later calls reach it at once. A service that let the limit pass is not waited for
  // again for a while: a start asks the keyring several times, and the user would wait each time.
  std::variant<SecretService*, KeyringFailure> connect() {
    std::lock_guard lock(connecting_);
    const auto now = std::chrono::steady_clock::now();
    if (silent_ && now - silent_->first < kSilentPause) return silent_->second;
    CallLimit limit(kConnectLimit);
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, limit.cancellable(), &err);
    if (service) {
      silent_.reset();
      return service;
    }
    KeyringFailure failure = limit.failure(err);
    if (limit.expired()) silent_.emplace(now, failure);
    return failure;
  }

  std::mutex connecting_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, KeyringFailure>> silent_;
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

}  // namespace larkpost::platform
