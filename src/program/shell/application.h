#pragma once
#include "app/app.h"

#include <functional>
#include <string>
#include <vector>

namespace larkpost::shell {

// Builds the application context, then runs the desktop program: one instance per user (a second
// start shows the running program's window and ends), set-up when it starts, the main loop until
// the program ends. `register_commands` fills the application's command registry before the loop
// runs, and set-up starts `background` (the sync loops). Returns the process's exit status.
int run(const std::vector<std::string>& args, const std::function<void(CommandRegistry&)>& register_commands,
        BackgroundTasks background);

}  // namespace larkpost::shell
