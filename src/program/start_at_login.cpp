/*
 * Either branch leaves its result in one Status, so the single check at the end reports a failed
 * lookup, write or removal alike.
 */
#include "program/start_at_login.h"

#include "platform/autostart.h"
#include "program/entry.h"

#include <cstdio>

namespace larkpost {

void apply_start_at_login(bool enabled) {
  Status outcome;
  if (enabled) {
    auto program = platform::current_executable();
    // Without an executable path no entry is written, and the lookup's error becomes the outcome.
    outcome = program ? platform::write_autostart_entry(*program, start_at_login_arguments())
                      : Status(std::move(program).take_error());
  } else {
    outcome = platform::remove_autostart_entry();
  }
  if (!outcome) std::fprintf(stderr, "Could not update start at login: %s\n", outcome.error().c_str());
}

}  // namespace larkpost
