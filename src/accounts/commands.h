#pragma once
#include "app/app.h"

#include <cstdint>
#include <vector>

namespace larkpost::accounts {

// Registers the account commands: listing, adding, Google sign-in, reordering and removing.
void register_commands(CommandRegistry& registry);

// The reorder_accounts body: the listed accounts first, in list order.
Status reorder_accounts(AppState& state, const std::vector<int64_t>& ids);

}  // namespace larkpost::accounts
