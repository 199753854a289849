#include "platform/keyring.h"

#include <libsecret/secret.h>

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

KeyringFailure failure_from(GError* err) {
  std::string text = err && err->message ? err->message : "the Secret Service did not answer";
  if (err) g_error_free(err);
  return KeyringFailure::other(std::move(text));
}

GHashTable* attributes(const std::string& service, const std::string& entry) {
  return secret_attributes_build(schema(), "service", service.c_str(), "account", entry.c_str(), nullptr);
}

class SecretServiceKeyring : public Keyring {
 public:
  SecretRead read(const std::string& service, const std::string& entry) override {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (!svc) return failure_from(err);
    GHashTable* attrs = attributes(service, entry);
    // Unlocking may prompt the user; an item that stays locked is a keyring failure, never
    // "missing", so a locked keyring can never make the program think its key is gone.
    GList* items = secret_service_search_sync(
        svc, schema(), attrs,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err);
    g_hash_table_unref(attrs);
    g_object_unref(svc);
    if (err) return failure_from(err);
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
    GError* err = nullptr;
    GHashTable* attrs = attributes(service, entry);
    std::string label = service + " " + entry;
    gboolean ok = secret_password_storev_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                              nullptr, &err);
    g_hash_table_unref(attrs);
    if (!ok) return failure_from(err);
    return std::nullopt;
  }

  std::optional<KeyringFailure> remove(const std::string& service, const std::string& entry) override {
    GError* err = nullptr;
    GHashTable* attrs = attributes(service, entry);
    gboolean removed = secret_password_clearv_sync(schema(), attrs, nullptr, &err);
    g_hash_table_unref(attrs);
    if (err) return failure_from(err);
    if (!removed) return KeyringFailure::not_found();
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Keyring> make_secret_service_keyring() { return std::make_unique<SecretServiceKeyring>(); }

}  // namespace larkpost::platform
