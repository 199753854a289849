#pragma once
#include <string>
#include <vector>

namespace larkpost::shell {

// Builds the application context, then runs the desktop program: one instance per user (a second
// start shows the running program's window and ends), set-up when it starts, the main loop until
// the program ends. Returns the process's exit status.
int run(const std::vector<std::string>& args);

}  // namespace larkpost::shell
