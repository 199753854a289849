/*
 * Passes a call, with its reply moved along, to App's registry.
 */
#include "app/dispatch.h"

namespace larkpost {

void dispatch_command(App& app, std::string_view name, std::string_view args_json, CommandReply reply) {
  app.commands().dispatch(app, name, args_json, std::move(reply));
}

}  // namespace larkpost
