#pragma once
#include "app/app.h"

#include <chrono>
#include <string>
#include <vector>

namespace larkpost {

// The one-time start-up: data folder, database key and encrypted database, the application state,
// tray and window, the ticker, and one sync worker per account. A failure ends the program.
// The workers' loops are held until the page has drawn its first list (start_held_sync_loops),
// or until `longest_sync_hold` has passed, for a page that never says so.
Status setup_app(App& app, const std::vector<std::string>& args,
                 std::chrono::steady_clock::duration longest_sync_hold = std::chrono::seconds(10));

// Starts the loops set-up held, once; later calls do nothing. A loop whose account was removed
// meanwhile is not started.
void start_held_sync_loops(App& app);

}  // namespace larkpost
