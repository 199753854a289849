/*
 * Hands a URL to the desktop's default handler through GIO and turns a failure into a Status with
 * readable text, behind an interface with one shared instance.
 */
#include "oauth/browser.h"

#include <gio/gio.h>

namespace larkpost::oauth {

namespace {

class SystemBrowser : public Browser {
 public:
  Status open(const std::string& url) override {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return {};
    // Copied because g_error_free releases the message.
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return error(browser_error_text(why));
  }
};

}  // namespace

std::string browser_error_text(const std::string& description) { return "Could not open the browser: " + description; }

Browser& system_browser() {
  static SystemBrowser browser;
  return browser;
}

}  // namespace larkpost::oauth
