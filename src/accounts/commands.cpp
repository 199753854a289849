#include "accounts/commands.h"

#include "accounts/accounts.h"
#include "accounts/adding.h"
#include "accounts/removal.h"
#include "accounts/server_checks.h"

namespace larkpost::accounts {

Status reorder_accounts(AppState& state, std::vector<int64_t> ids) {
  auto conn = state.db.lock();
  return reorder_account_positions(*conn, ids);
}

void register_commands(CommandBodies& bodies) {
  bodies.reorder_accounts = reorder_accounts;
  bodies.remove_account = [](App& app, StatePtr state, int64_t id) { return remove_account(app, std::move(state), id); };
  bodies.add_account = [services = account_services()](App& app, StatePtr state, ipc::NewAccount account) {
    return add_account(app, std::move(state), std::move(account), services);
  };
  bodies.google_sign_in = [services = account_services()](App& app, StatePtr state, std::string address,
                                                          std::string display_name) {
    return google_sign_in(app, std::move(state), std::move(address), std::move(display_name), services);
  };
}

}  // namespace larkpost::accounts
