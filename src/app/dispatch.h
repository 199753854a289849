#pragma once
// The one entry point for the page's commands.
#include "app/app.h"

#include <functional>
#include <string>
#include <string_view>

namespace larkpost {

// Called once per page call. `reply` may be called on any thread (asynchronous bodies answer from
// the runtime); the shell marshals it to the GTK main thread. ok == true: `text` is the JSON result;
// ok == false: `text` is the plain error text (the page's promise rejects with it).
using CommandReply = std::function<void(bool ok, std::string text)>;

// Runs on the GTK main thread. Synchronous bodies run inline before it returns; asynchronous bodies
// are spawned on app.runtime() and reply later.
void dispatch_command(App& app, std::string_view name, std::string_view args_json, CommandReply reply);

}  // namespace larkpost
