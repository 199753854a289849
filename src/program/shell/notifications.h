#pragma once
// Desktop notifications through the session's notification service (libnotify). Main thread
// only, and never while the database lock is held: the call waits for the service's answer.
#include "core/result.h"

#include <string>

namespace larkpost::shell {

// A missing or refusing notification service is reported, never fatal.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace larkpost::shell
