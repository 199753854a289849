#include "platform/notifications.h"

#include <gio/gio.h>

#include <memory>

namespace larkpost::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Larkpost";
constexpr const char* kIcon = "org.larkpost.app";
constexpr const char* kDesktopEntry = "org.larkpost.app";  // without ".desktop", as the service wants it
// A service that hangs must not hold the caller for long.
constexpr int kCallTimeoutMs = 5000;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string take_message(GError* err, const char* fallback) {
  std::string why = err ? err->message : fallback;
  g_clear_error(&err);
  return why;
}

// Whether the service reads markup in a notification's body; a service that does not answer is
// taken to read it, since escaping is then the safe side.
bool reads_body_markup(GDBusConnection* bus) {
  GError* err = nullptr;
  VariantPtr caps(g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                              &err));
  if (!caps) {
    g_clear_error(&err);
    return true;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(caps.get(), "(as)", &iter);
  bool found = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(iter, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) found = true;
  g_variant_iter_free(iter);
  return found;
}

}  // namespace

Status show_notification(const std::string& title, const std::string& body) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return error(take_message(err, "there is no session bus"));

  std::string shown_body = body;
  if (reads_body_markup(bus)) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown_body = escaped;
    g_free(escaped);
  }
  // The desktop entry names the program to the notification service, which then groups, mutes and
  // shows its notices under the program's own name and icon.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  GVariant* args = g_variant_new("(susssas@a{sv}i)", kAppName, 0u, kIcon, title.c_str(), shown_body.c_str(), nullptr,
                                 g_variant_builder_end(&hints), -1);
  VariantPtr reply(g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                                               G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err));
  g_object_unref(bus);
  if (!reply) return error(take_message(err, "the notification was not shown"));
  return {};
}

}  // namespace larkpost::platform
