/*
 * Joins the program to GTK: it builds the main window around the page, decides what closing it
 * does, and carries tray choices and back-end events to the window or page. `create_main_window`
 * has to run before events or the tray can reach a window. Once the window is destroyed `window_`
 * is null, and showing it or delivering an event then does nothing. `emit` and `quit` go through
 * `run_on_main`, while the other window methods touch GTK directly and so belong on the main
 * thread.
 */
#include "program/shell/desktop.h"

#include "platform/notifications.h"
#include "program/shell/close_to_tray.h"
#include "program/shell/main_thread.h"
#include "program/start_at_login.h"

#include <asio/post.hpp>

#include <string>

namespace larkpost::shell {
namespace {

void set_default_window_icon(std::span<const unsigned char> png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    // A loader has to be closed before its last reference goes, after a failed write too; closing
    // it again does no harm.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  // The pixbuf belongs to the loader; GTK holds its own reference to the icon by now.
  g_object_unref(loader);
}

struct CloseHandler {
  GtkDesktop* desktop;
  App* app;
};

}  // namespace

GtkDesktop::GtkDesktop(GtkApplication* application, const config::AppContext& context, bool automation)
    : application_(application), context_(context), automation_(automation) {}

GtkDesktop::~GtkDesktop() {
  // Destroying the window runs the "destroy" handler, which still needs `page_`; members are
  // destroyed after this body, so it is there.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkDesktop::create_main_window(App& app) {
  const auto& def = context_.config.main_window;
  set_default_window_icon(context_.window_icon);
  // The window's class is the application id, which the desktop entry's StartupWMClass names, so
  // the desktop matches the window to the entry and its icon.
  gdk_set_program_class(std::string(context_.config.identifier).c_str());
  window_ = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window_, std::string(def.title).c_str());
  gtk_window_set_default_size(window_, def.width, def.height);
  gtk_window_set_position(window_, def.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);

  page_ = std::make_unique<PageView>(context_, app, automation_);
  // The page's minimum is the window's: it cannot be made smaller than that.
  gtk_widget_set_size_request(page_->widget(), def.min_width, def.min_height);
  gtk_container_add(GTK_CONTAINER(window_), page_->widget());
  gtk_widget_show(page_->widget());

  // The handler data is freed with the signal's closure, so it lives as long as the connection.
  g_signal_connect_data(
      window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto* handler = static_cast<CloseHandler*>(data);
        return handler->desktop->on_close_request(*handler->app);
      }),
      new CloseHandler{this, &app}, [](gpointer data, GClosure*) { delete static_cast<CloseHandler*>(data); },
      GConnectFlags(0));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* desktop = static_cast<GtkDesktop*>(self);
                     desktop->page_->forget_widget();
                     desktop->window_ = nullptr;
                   }),
                   this);
  page_->load_main_page();
}

// True stops GTK from destroying the window, false lets the close go on. Without a state, as after
// a failed set-up, there is no setting to ask, so the window closes.
bool GtkDesktop::on_close_request(App& app) {
  auto state = app.state();
  if (!state) return false;
  const CloseDecision decision = decide_close(*state);
  if (!decision.hide_to_tray) return false;
  gtk_widget_hide(GTK_WIDGET(window_));
  // The notification service answers over D-Bus, and a slow or hung one must not hold the window:
  // the notice waits for it on the blocking pool, after the database lock is released.
  if (decision.show_notice) {
    asio::post(app.runtime().blocking_pool(), [this] { (void)notify(kTrayNoticeTitle, kTrayNoticeBody); });
  }
  return true;
}

void GtkDesktop::set_start_at_login(bool enabled) { apply_start_at_login(enabled); }

Status GtkDesktop::build_tray(App& app) {
  LP_ASSIGN(tray_, create_tray(context_, [this, &app](std::string_view entry) { on_tray_menu_entry(app, entry); }));
  return {};
}

void GtkDesktop::on_tray_menu_entry(App& app, std::string_view entry) {
  if (entry == "open") {
    show_main_window();
  } else if (entry == "sync") {
    if (auto state = app.state()) state->sync_now();
  } else if (entry == "quit") {
    // Quits without a close request, so `close_to_tray` has no say here.
    g_application_quit(G_APPLICATION(application_));
  }
}

void GtkDesktop::show_main_window() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

Status GtkDesktop::emit(std::string_view event, const std::string& payload_json) {
  // The name is copied because the view may not outlive this call. `window_` is tested inside the
  // lambda, when the page is about to be used.
  run_on_main([this, event = std::string(event), payload_json] {
    if (window_) page_->deliver_event(event, payload_json);
  });
  // Success does not tell that the page got the event.
  return {};
}

Status GtkDesktop::notify(const std::string& title, const std::string& body) {
  return platform::show_notification(title, body);
}

void GtkDesktop::quit() {
  run_on_main([this] { g_application_quit(G_APPLICATION(application_)); });
}

}  // namespace larkpost::shell
