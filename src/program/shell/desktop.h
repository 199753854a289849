#pragma once
// The desktop as GTK shows it: the one main window with the page, the tray icon, start at login,
// events to the page and the end of the program.
#include "app/app.h"
#include "config/app_context.h"
#include "program/shell/file_dialogs.h"
#include "program/shell/page_view.h"
#include "program/shell/tray.h"

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

namespace larkpost::shell {

class GtkDesktop final : public Desktop {
 public:
  GtkDesktop(GtkApplication* application, const config::AppContext& context);
  ~GtkDesktop() override;
  GtkDesktop(const GtkDesktop&) = delete;
  GtkDesktop& operator=(const GtkDesktop&) = delete;

  // Creates the main window, hidden, and starts loading the page in it.
  void create_main_window(App& app);
  GtkWindow* main_window() const { return window_; }

  void set_start_at_login(bool enabled) override;
  Status build_tray(App& app) override;
  void show_main_window() override;
  Status emit(std::string_view event, const std::string& payload_json) override;
  void quit() override;
  platform::Opener& opener() override { return *opener_; }
  platform::FileDialog& file_dialog() override { return dialogs_; }

  void on_tray_menu_entry(App& app, std::string_view entry);

 private:
  // True when the close was taken over (the window hid to the tray).
  bool on_close_request(App& app);

  GtkApplication* application_;
  const config::AppContext& context_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<PageView> page_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<platform::Opener> opener_ = platform::make_gio_opener();
  GtkFileDialogs dialogs_{[this] { return window_; }};
};

}  // namespace larkpost::shell
