#pragma once
#include "app/app.h"
#include "updates/install.h"

namespace larkpost::updates {

// Registers update_status (the last update found, or null), check_update and install_update;
// the build's own addresses and key unless a test passes others.
void register_commands(CommandRegistry& registry, InstallOptions options = {});

}  // namespace larkpost::updates
