/*
 * Binds command names, fixed at compile time as template arguments, to handler functions declared
 * in the included flags, focus and moves headers. Registration only stores the pairing in the
 * caller's registry; no handler runs here.
 */
#include "store/write_commands.h"

#include "app/commands.h"
#include "store/flags.h"
#include "store/focus.h"
#include "store/moves.h"

namespace larkpost::store {

void register_write_commands(CommandRegistry& registry) {
  registry.add<"set_favorite">(set_favorite);
  registry.add<"mark_folder_read">(mark_folder_read);
  registry.add<"set_categories">(set_categories);
  registry.add<"snooze">(snooze);
  registry.add<"move_messages">(move_messages);
  registry.add<"delete_messages">(delete_messages);
  registry.add<"undo_moves">(undo_moves);
  registry.add<"sweep">(sweep);
  registry.add<"set_sender_focus">(set_sender_focus);
}

}  // namespace larkpost::store
