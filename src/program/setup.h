#pragma once
#include "app/app.h"

#include <string>
#include <vector>

namespace larkpost {

// The one-time start-up: data folder, database key and encrypted database, the application state,
// tray and window, the ticker and one sync loop per account. A failure ends the program.
Status setup_app(App& app, const std::vector<std::string>& args);

}  // namespace larkpost
