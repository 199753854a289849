/*
 * Shows one desktop notification through libnotify and returns a failure as an error.
 */
#include "program/shell/notifications.h"

#include <libnotify/notify.h>

namespace larkpost::shell {

Status show_notification(const std::string& title, const std::string& body) {
  // Initialised on first use; after a failed attempt the next call tries again.
  if (!notify_is_initted() && !notify_init("Larkpost")) return error("the notification service is not available");
  NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), "org.larkpost.app");
  GError* err = nullptr;
  const bool shown = notify_notification_show(note, &err);
  g_object_unref(note);
  if (shown) return {};
  // The message is copied because g_clear_error frees it.
  std::string why = err ? err->message : "the notification was not shown";
  g_clear_error(&err);
  return error(why);
}

}  // namespace larkpost::shell
