#pragma once
#include "app/commands.h"

namespace larkpost::store {

// Registers the commands that change mail locally: marks, moves with undo, sweeping, blocked
// senders, focus overrides and rules.
void register_write_commands(CommandBodies& bodies);

}  // namespace larkpost::store
