// The reference figure for start-up: a bare WebKitGTK window that loads a one-line page whose
// script says it is ready, printed as "bare-webview-ready-ms N" from process start. With
// --stay it stays open afterwards, so that its memory can be read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {
const auto process_start = std::chrono::steady_clock::now();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool stay = argc > 1 && std::string_view(argv[1]) == "--stay";
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(
      content, "script-message-received::ready", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer stay) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - process_start);
        std::fprintf(stderr, "bare-webview-ready-ms %lld\n", static_cast<long long>(ms.count()));
        if (!*static_cast<bool*>(stay)) gtk_main_quit();
      }),
      &stay);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<p>ready</p><script>webkit.messageHandlers.ready.postMessage(0)</script>", nullptr);
  gtk_main();
  return 0;
}
