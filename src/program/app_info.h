#pragma once
// What the page shows on its information page and needs to match the desktop's look, and the
// start-up timing report that lets start-up be measured from outside.
#include "app/app.h"
#include "ipc/records.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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

// One reading of the desktop font made ahead, on a thread of its own, while the window and the
// page are still starting: the font program can take a few hundred milliseconds, and the page's
// first `app_info` would wait for it on the main thread, where every other first call of the page
// queues behind it. The first take answers the reading made ahead (waiting for it when it has not
// ended yet); a later take, or one with no reading started, asks the desktop again, as every call
// did before, so a font changed since start-up still shows after the page reloads.
class DesktopFontReading {
 public:
  explicit DesktopFontReading(std::function<DesktopFont()> read = desktop_font) : read_(std::move(read)) {}

  // Starts the reading ahead; a second call does nothing.
  void start();
  DesktopFont take();

 private:
  std::function<DesktopFont()> read_;
  std::mutex mutex_;
  bool started_ = false;
  std::optional<std::future<DesktopFont>> ahead_;
};

// The process's reading, which `app_info` takes from; the program starts it when it starts.
DesktopFontReading& process_font_reading();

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
