// The program's own commands: app information, the ready report and the settings.
#include "app/commands.h"
#include "db/settings.h"
#include "program/all_commands.h"
#include "program/app_info.h"
#include "program/setup.h"

namespace larkpost {

namespace {

Result<std::optional<std::string>> get_setting(AppState& state, const std::string& key) {
  auto db = state.db.lock();
  return db::read_setting(*db, key);
}

Status set_setting(App& app, AppState& state, const std::string& key, const std::string& value) {
  {
    auto db = state.db.lock();
    LP_TRY(db::write_setting(*db, key, value));
  }
  // Start at login is applied after the lock is released; its failure is reported by the desktop
  // and does not change the answer: the next start applies the stored value again.
  if (key == "start_at_login") app.desktop().set_start_at_login(value != "off");
  return {};
}

}  // namespace

void register_program_commands(CommandRegistry& registry) {
  registry.add<"app_info">(app_info);
  registry.add<"mark_ready">([](App& app) {
    mark_ready(app);
    // The first list is on the screen: the sync rounds no longer stand in its way.
    start_held_sync_loops(app);
  });
  registry.add<"get_setting">(get_setting);
  registry.add<"set_setting">(set_setting);
}

}  // namespace larkpost
