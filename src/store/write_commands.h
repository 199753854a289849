#pragma once
#include "app/app.h"

namespace larkpost::store {

// Registers the commands that change mail locally: marks, moves with undo, sweeping and focus
// overrides.
void register_write_commands(CommandRegistry& registry);

}  // namespace larkpost::store
