#pragma once
// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). The call waits for the service's answer, so it is made off the
// runtime's workers and never while the database lock is held. Safe from any thread.
#include "core/result.h"

#include <string>

namespace larkpost::platform {

// Shows a notification with a title and a body, both plain text: where the service would read
// markup in the body, the body is escaped so that "<b>" in a subject shows as written. A missing
// or refusing service is reported, never fatal.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace larkpost::platform
