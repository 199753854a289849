#include "program/all_commands.h"

#include "accounts/commands.h"
#include "store/read_commands.h"
#include "store/write_commands.h"

namespace larkpost {

void register_all_commands(CommandBodies& bodies) {
  store::register_read_commands(bodies);
  store::register_write_commands(bodies);
  accounts::register_commands(bodies);
}

}  // namespace larkpost
