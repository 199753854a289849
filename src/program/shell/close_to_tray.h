#pragma once
// What closing the main window does: it hides to the tray while a tray icon exists and
// `close_to_tray` is not "off"; otherwise the window closes, and with it the program.
#include "app/app_state.h"

namespace larkpost::shell {

struct CloseDecision {
  bool hide_to_tray = false;
  bool show_notice = false;  // the first-time notice that the program is still running
};

// Takes the database lock and releases it before returning; the first hide stores
// `tray_hint_shown` and makes the notice due.
CloseDecision decide_close(AppState& state);

inline constexpr const char* kTrayNoticeTitle = "Larkpost is still running";
inline constexpr const char* kTrayNoticeBody =
    "It stays in the tray to tell you about new mail. Use the tray icon to open it or quit.";

}  // namespace larkpost::shell
