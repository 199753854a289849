#pragma once
#include "actions/raw_message.h"
#include "app/app.h"

namespace larkpost::actions {

// Registers the reading pane's commands that hand content out of the program: opening links and
// attachments, picking and opening local files, saving, and the message source. `fetch` reads a
// message's source from its server.
void register_commands(CommandRegistry& registry, RawFetch fetch);

}  // namespace larkpost::actions
