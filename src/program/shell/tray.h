#pragma once
// The tray icon (a StatusNotifierItem through libayatana-appindicator) with its menu: "Open
// Larkpost", "Sync now", "Quit". Without a StatusNotifier host on the session bus there is no
// tray, and the caller goes on without one.
#include "config/app_context.h"
#include "core/result.h"

#include <functional>
#include <memory>
#include <string_view>

namespace larkpost::shell {

class Tray {
 public:
  virtual ~Tray() = default;
};

// `on_menu_entry` receives the chosen entry's id: "open", "sync" or "quit".
Result<std::unique_ptr<Tray>> create_tray(const config::AppContext& context,
                                          std::function<void(std::string_view entry)> on_menu_entry);

}  // namespace larkpost::shell
