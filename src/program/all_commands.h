#pragma once
#include "app/commands.h"

namespace larkpost {

// Registers the bodies of every subsystem built into the program, before the event loop runs.
void register_all_commands(CommandBodies& bodies);

}  // namespace larkpost
