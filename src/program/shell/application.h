#pragma once
#include "app/app.h"
#include "app/command_registry.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::shell {

// The title of the window that says why a start could not open the mail.
inline constexpr std::string_view kStartFailureTitle = "Larkpost cannot open your mail";

struct ShellOptions {
  // A WebDriver session may drive the window. Only the tests' build of the program ever sets it:
  // the program is then not unique, so the driver's start is never handed to another instance.
  bool automation = false;
};

// Builds the application context, then runs the desktop program: one instance per user (a second
// start shows the running program's window and ends), set-up when it starts, the main loop until
// the program ends. `register_commands` fills the application's command registry before the loop
// runs; set-up starts `background` (the ticker and the sync loops). Returns the process's exit
// status.
int run(const std::vector<std::string>& args, const std::function<void(CommandRegistry&)>& register_commands,
        BackgroundTasks background = {}, ShellOptions options = {});

}  // namespace larkpost::shell
