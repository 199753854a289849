#pragma once
// Opening the consent page in the user's default browser. The sign-in takes the opener as an
// argument, so a test can put a browser of its own in its place.
#include "core/result.h"

#include <string>

namespace larkpost::oauth {

class Browser {
 public:
  virtual ~Browser() = default;
  // Fails with "Could not open the browser: {}".
  virtual Status open(const std::string& url) = 0;
};

// "Could not open the browser: {}" with the desktop's description of the failure.
std::string browser_error_text(const std::string& description);

// The desktop's default browser, through GIO.
Browser& system_browser();

}  // namespace larkpost::oauth
