#pragma once
// The system's file dialogs through GtkFileChooserNative, which uses the desktop portal where
// there is one. A dialog is shown on the main thread; the caller waits on its own thread.
#include "platform/desktop_services.h"

#include <gtk/gtk.h>

#include <functional>

namespace larkpost::shell {

class GtkFileDialogs final : public platform::FileDialog {
 public:
  // `parent` gives the window the dialogs belong to, read on the main thread when one is shown.
  explicit GtkFileDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  Result<std::optional<std::vector<std::string>>> pick_files() override;
  Result<std::optional<std::string>> choose_save_path(const std::string& suggested_name) override;

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace larkpost::shell
