/*
 * Moves the closure to the heap, since it may run after the caller returns; GLib's destroy
 * callback deletes it.
 */
#include "program/shell/main_thread.h"

#include <glib.h>

namespace larkpost::shell {

void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Ends it after one run; G_SOURCE_CONTINUE would call the closure again.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace larkpost::shell
