// Bodies of the application core's own commands, and the table of registered bodies.
#include "accounts/accounts.h"
#include "db/settings.h"
#include "program/app_info.h"
#include "app/commands.h"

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

Result<std::vector<ipc::AccountInfo>> list_accounts(AppState& state) {
  auto db = state.db.lock();
  return accounts::query_accounts(*db);
}

std::optional<UpdateStatus> update_status(AppState& state) {
  return state.latest_update.with([](const auto& latest) { return latest; });
}

CommandBodies core_bodies() {
  CommandBodies bodies;
  bodies.app_info = app_info;
  bodies.mark_ready = [](App& app) { mark_ready(app); };
  bodies.get_setting = get_setting;
  bodies.set_setting = set_setting;
  bodies.list_accounts = list_accounts;
  bodies.sync_now = [](AppState& state) { state.sync_now(); };
  bodies.update_status = update_status;
  return bodies;
}

}  // namespace

CommandBodies& command_bodies() {
  static CommandBodies bodies = core_bodies();
  return bodies;
}

}  // namespace larkpost
