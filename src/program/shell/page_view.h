#pragma once
// The web view that shows the page: it serves the page files over the program's own scheme,
// loads nothing else, gives the page the command bridge and hands it the back end's events.
#include "app/app.h"
#include "config/app_context.h"

#include <gtk/gtk.h>

#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace larkpost::shell {

class PageView {
 public:
  PageView(const config::AppContext& context, App& app);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The view widget; its parent window owns it.
  GtkWidget* widget() const;
  void load_main_page();
  // Calls the page's event function with the event's name and payload as arguments.
  void deliver_event(const std::string& event, const std::string& payload_json);
  // Called when the window (and with it the view) is destroyed.
  void forget_widget();

 private:
  const config::AppContext& context_;
  App& app_;
  std::string origin_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// The script world that alone holds the command channel, and the name of its script message
// handler there.
inline constexpr const char* kChannelWorld = "larkpost-channel";
inline constexpr const char* kChannel = "larkpost";

// The script given to the page: window.__LARKPOST_IPC__ { invoke, listen, unlisten }.
extern const char* const kBridgeScript;
// The script that carries the page's calls to the channel, in the channel's world.
extern const char* const kChannelScript;

}  // namespace larkpost::shell
