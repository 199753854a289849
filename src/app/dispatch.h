#pragma once
// The one entry point for the page's commands.
#include "app/app.h"

#include <string_view>

namespace larkpost {

// Called once per page call, on the GTK main thread: hands the call to the application's command
// registry. `reply` may be called on any thread (asynchronous bodies answer from the runtime); the
// shell marshals it to the GTK main thread.
void dispatch_command(App& app, std::string_view name, std::string_view args_json, CommandReply reply);

}  // namespace larkpost
