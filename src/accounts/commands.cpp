#include "accounts/commands.h"

#include "accounts/accounts.h"
#include "accounts/removal.h"

namespace larkpost::accounts {

Status reorder_accounts(AppState& state, std::vector<int64_t> ids) {
  auto conn = state.db.lock();
  return reorder_account_positions(*conn, ids);
}

void register_commands(CommandBodies& bodies) {
  bodies.reorder_accounts = reorder_accounts;
  bodies.remove_account = [](App& app, StatePtr state, int64_t id) { return remove_account(app, std::move(state), id); };
}

}  // namespace larkpost::accounts
