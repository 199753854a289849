// Process entry: the version switch, then the desktop program.
#include "program/all_commands.h"
#include "program/entry.h"
#include "program/shell/application.h"
#include "program/timing.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (larkpost::wants_version(args)) {
    std::printf("%s\n", larkpost::kVersionLine.data());
    return 0;
  }
  larkpost::record_start_instant();
  return larkpost::shell::run(args, larkpost::register_all_commands, larkpost::program_background_tasks());
}
