/*
 * Binds the account command names to the functions that carry them out. Listing and reordering run
 * directly on a locked connection, while removal and the two sign-in commands also get the app and
 * take over the state pointer.
 */
#include "accounts/commands.h"

#include "accounts/accounts.h"
#include "accounts/adding.h"
#include "accounts/removal.h"
#include "accounts/server_checks.h"
#include "app/commands.h"

namespace larkpost::accounts {

namespace {

Result<std::vector<ipc::AccountInfo>> list_accounts(AppState& state) {
  auto db = state.db.lock();
  return query_accounts(*db);
}

}  // namespace

Status reorder_accounts(AppState& state, const std::vector<int64_t>& ids) {
  // The guard lives until the return, so the whole reordering runs under one lock.
  auto conn = state.db.lock();
  return reorder_account_positions(*conn, ids);
}

void register_commands(CommandRegistry& registry) {
  registry.add<"list_accounts">(list_accounts);
  registry.add<"reorder_accounts">(reorder_accounts);
  registry.add<"remove_account">(
      [](App& app, StatePtr state, int64_t id) { return remove_account(app, std::move(state), id); });
  // The services are built once, at registration, and kept in the closure; each of the two sign-in
  // commands holds its own set.
  registry.add<"add_account">([services = account_services()](App& app, StatePtr state, ipc::NewAccount account) {
    return add_account(app, std::move(state), std::move(account), services);
  });
  registry.add<"google_sign_in">(
      [services = account_services()](App& app, StatePtr state, std::string address, std::string display_name) {
        return google_sign_in(app, std::move(state), std::move(address), std::move(display_name), services);
      });
}

}  // namespace larkpost::accounts
