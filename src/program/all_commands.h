#pragma once
#include "app/app.h"

namespace larkpost {

// Registers the commands of every module built into the program, before the event loop runs.
void register_all_commands(CommandRegistry& registry);

// The long-running tasks set-up starts: the background ticker and one sync loop per account.
BackgroundTasks all_background_tasks();

// The program's own: app_info, mark_ready, get_setting and set_setting.
void register_program_commands(CommandRegistry& registry);

}  // namespace larkpost
