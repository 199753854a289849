// Process entry: the version switch, then the desktop program.
#include "program/all_commands.h"
#include "program/app_info.h"
#include "program/entry.h"
#include "program/shell/application.h"
#include "program/timing.h"

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (larkpost::wants_version(args)) {
    std::printf("%s\n", larkpost::kVersionLine.data());
    return 0;
  }
  if (larkpost::wants_help(args)) {
    std::fputs(larkpost::kHelpText.data(), stdout);
    return 0;
  }
  larkpost::record_start_instant();
  larkpost::process_font_reading().start();
  larkpost::shell::ShellOptions options;
#ifdef LARKPOST_AUTOMATION
  // Only the tests' build of the program is compiled with this: the shipped one never lets a
  // WebDriver session take its window over.
  options.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
#endif
  return larkpost::shell::run(args, larkpost::register_all_commands, larkpost::all_background_tasks(), options);
}
