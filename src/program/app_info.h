#pragma once
// What the page shows on its information page and needs to match the desktop's look, and the
// start-up timing report that lets start-up be measured from outside.
#include "app/app.h"
#include "ipc/records.h"

#include <atomic>
#include <string>
#include <string_view>

namespace larkpost {

struct DesktopFont {
  std::string family;  // empty when no font was found
  bool light = false;
};

// Reads gsettings' printed font-name value ('Noto Sans Light 10'): drops the size and the
// trailing style words, marking light and thin weights.
DesktopFont parse_font_setting(std::string_view output);

// Keeps letters and digits of any script, spaces and hyphens.
std::string clean_font_family_name(std::string_view text);

// Asks the desktop for its interface font; a missing program gives an empty family.
DesktopFont desktop_font();

// The `app_info` command body. Fails only when the schema version cannot be read.
Result<ipc::AppInfo> app_info(App& app, AppState& state);

// The first call that finds LARKPOST_TIMING set writes "larkpost-ready-ms N" on standard error,
// and with the value "exit" asks the desktop to end the program. Later calls do nothing.
class ReadyReport {
 public:
  void mark_ready(App& app);

 private:
  std::atomic<bool> reported_{false};
};

// The `mark_ready` command body, with one report per process.
void mark_ready(App& app);

}  // namespace larkpost
