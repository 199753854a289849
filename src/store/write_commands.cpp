#include "store/write_commands.h"

#include "blocked/blocked.h"
#include "rules/rules.h"
#include "store/flags.h"
#include "store/focus.h"
#include "store/moves.h"

namespace larkpost::store {

void register_write_commands(CommandBodies& bodies) {
  bodies.set_favorite = set_favorite;
  bodies.mark_folder_read = mark_folder_read;
  bodies.set_categories = set_categories;
  bodies.snooze = snooze;
  bodies.move_messages = move_messages;
  bodies.delete_messages = delete_messages;
  bodies.undo_moves = undo_moves;
  bodies.sweep = sweep;
  bodies.set_sender_focus = set_sender_focus;
  bodies.block_sender = blocked::block_sender;
  bodies.list_rules = rules::list_rules;
  bodies.save_rule = rules::save_rule;
  bodies.delete_rule = rules::delete_rule;
}

}  // namespace larkpost::store
