#pragma once
// Every GTK, WebKit, tray and notification call is made on the GTK main thread; work that starts
// elsewhere (command replies from the runtime, events) is handed over with run_on_main.
#include <functional>

namespace larkpost::shell {

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void run_on_main(std::function<void()> fn);

}  // namespace larkpost::shell
