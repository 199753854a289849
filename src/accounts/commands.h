#pragma once
#include "app/commands.h"

namespace larkpost::accounts {

// Registers the account commands' bodies with the dispatcher.
void register_commands(CommandBodies& bodies);

// The reorder_accounts body: the listed accounts first, in list order.
Status reorder_accounts(AppState& state, std::vector<int64_t> ids);

}  // namespace larkpost::accounts
