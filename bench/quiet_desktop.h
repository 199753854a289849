#pragma once
// The desktop a benchmark runs against: no window, no tray, events dropped.
#include "app/app.h"
#include "platform/desktop_fakes.h"

namespace larkpost::bench {

class QuietDesktop : public Desktop {
 public:
  void set_start_at_login(bool) override {}
  Status build_tray(App&) override { return {}; }
  void show_main_window() override {}
  Status emit(std::string_view, const std::string&) override { return {}; }
  Status notify(const std::string&, const std::string&) override { return {}; }
  void quit() override {}
  platform::Opener& opener() override { return opener_; }
  platform::FileDialog& file_dialog() override { return dialog_; }

 private:
  platform::RecordingOpener opener_;
  platform::ScriptedFileDialog dialog_;
};

}  // namespace larkpost::bench
