#include "program/all_commands.h"

#include "accounts/commands.h"
#include "app/sync_workers.h"
#include "blocked/blocked.h"
#include "rules/rules.h"
#include "store/read_commands.h"
#include "store/write_commands.h"
#include "sync/bodies.h"
#include "updates/commands.h"

namespace larkpost {

void register_all_commands(CommandRegistry& registry) {
  register_program_commands(registry);
  store::register_read_commands(registry, sync::body_fetcher());
  store::register_write_commands(registry);
  rules::register_commands(registry);
  blocked::register_commands(registry);
  accounts::register_commands(registry);
  register_sync_commands(registry);
  updates::register_commands(registry);
}

}  // namespace larkpost
