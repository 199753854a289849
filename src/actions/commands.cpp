/*
 * Binds the command names for links, attachments, local files and message source to their
 * functions. The commands that need a message's source pass `fetch` on as the last argument, so it
 * is not one of the command's own parameters. The two file-picking commands do without it and are
 * registered directly.
 */
#include "actions/commands.h"

#include "actions/links.h"
#include "actions/opened_attachments.h"
#include "actions/picked_files.h"
#include "actions/saving.h"
#include "app/commands.h"

namespace larkpost::actions {

void register_commands(CommandRegistry& registry, RawFetch fetch) {
  registry.add<"open_link">([](App& app, std::string url) { return open_link(app.desktop().opener(), url); });
  registry.add<"open_picked_file">(open_picked_file);
  registry.add<"pick_attachments">(pick_attachments);
  // Captured by value, as are the three below: the parameter ends with this function, while the
  // registered commands run later.
  registry.add<"open_attachment">([fetch](App& app, StatePtr state, int64_t id, uint64_t index, std::string name) {
    return open_attachment(app, std::move(state), id, index, std::move(name), fetch);
  });
  registry.add<"save_attachment">([fetch](App& app, StatePtr state, int64_t id, uint64_t index, std::string name) {
    return save_attachment(app, std::move(state), id, index, std::move(name), fetch);
  });
  registry.add<"save_message">([fetch](App& app, StatePtr state, int64_t id, std::string name) {
    return save_message(app, std::move(state), id, std::move(name), fetch);
  });
  registry.add<"message_source">(
      [fetch](App& app, StatePtr state, int64_t id) { return message_source(app, std::move(state), id, fetch); });
}

}  // namespace larkpost::actions
