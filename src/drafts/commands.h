#pragma once
#include "app/command_registry.h"

namespace larkpost::drafts {

// save_draft, list_drafts, delete_draft and the five signature commands.
void register_commands(CommandRegistry& registry);

}  // namespace larkpost::drafts
