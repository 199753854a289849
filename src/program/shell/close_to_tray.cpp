#include "program/shell/close_to_tray.h"

#include "db/settings.h"

namespace larkpost::shell {

CloseDecision decide_close(AppState& state) {
  CloseDecision decision;
  auto conn = state.db.lock();
  decision.hide_to_tray = db::setting_is_on(*conn, "close_to_tray") && state.has_tray;
  if (!decision.hide_to_tray) return decision;
  auto shown = db::read_setting(*conn, "tray_hint_shown");
  if (!(shown && *shown)) {
    // When storing the marker fails the notice is simply shown again at the next close.
    (void)db::write_setting(*conn, "tray_hint_shown", "yes");
    decision.show_notice = true;
  }
  return decision;
}

}  // namespace larkpost::shell
