#pragma once
#include "app/app.h"

namespace larkpost::updates {

// Registers update_status, which answers the last update found, or null.
void register_commands(CommandRegistry& registry);

}  // namespace larkpost::updates
