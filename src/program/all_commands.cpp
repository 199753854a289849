/*
 * Joins the program's modules: one function fills the command registry, the other bundles the
 * background work. What one module needs from another is passed in here as an argument, such as
 * the body fetcher for the read commands and the draft replay for the account loop. A new module's
 * commands need their own call here.
 */
#include "program/all_commands.h"

#include "accounts/commands.h"
#include "actions/commands.h"
#include "app/sync_workers.h"
#include "blocked/blocked.h"
#include "drafts/commands.h"
#include "drafts/server_copies.h"
#include "rules/rules.h"
#include "sending/send.h"
#include "sending/ticker.h"
#include "store/read_commands.h"
#include "store/write_commands.h"
#include "sync/bodies.h"
#include "sync/loop.h"
#include "sync/raw_fetch.h"
#include "sync/server_commands.h"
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
  actions::register_commands(registry, sync::raw_message_fetcher());
  sync::register_commands(registry);
  sending::register_commands(registry);
  drafts::register_commands(registry);
}

BackgroundTasks all_background_tasks() {
  BackgroundTasks tasks;
  // Only stored here; the ticker runs when the task is called with the App.
  tasks.ticker = [](App& app) { return sending::run_background_ticker(app); };
  tasks.account_loop = sync::account_loop_task({}, drafts::draft_replay());
  return tasks;
}

}  // namespace larkpost
