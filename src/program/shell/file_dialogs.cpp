#include "program/shell/file_dialogs.h"

#include "core/utf8.h"
#include "program/shell/main_thread.h"

#include <future>
#include <memory>

namespace larkpost::shell {
namespace {

using Chosen = std::optional<std::vector<std::string>>;

// The dialog's answer as local paths; an entry that is no local file (a remote location the
// portal offered) is left out. A name that is not valid UTF-8 is shown with U+FFFD in its place.
Chosen chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* item = files; item; item = item->next) {
    if (char* path = g_file_get_path(G_FILE(item->data))) {
      paths.push_back(make_valid_utf8(path));
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

struct Pending {
  std::promise<Chosen> answer;
};

// Shows the dialog from the main thread and waits here for the user's answer.
Chosen run_dialog(const std::function<GtkWindow*()>& parent, GtkFileChooserAction action,
                  const std::function<void(GtkFileChooser*)>& prepare) {
  auto pending = std::make_shared<Pending>();
  std::future<Chosen> answer = pending->answer.get_future();
  run_on_main([pending, parent, action, prepare] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent ? parent() : nullptr, action, nullptr, nullptr);
    prepare(GTK_FILE_CHOOSER(dialog));
    auto* held = new std::shared_ptr<Pending>(pending);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* owner = static_cast<std::shared_ptr<Pending>*>(data);
          (*owner)->answer.set_value(response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(native))
                                                                     : std::nullopt);
          g_object_unref(native);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

}  // namespace

Result<Chosen> GtkFileDialogs::pick_files() {
  return run_dialog(parent_, GTK_FILE_CHOOSER_ACTION_OPEN,
                    [](GtkFileChooser* chooser) { gtk_file_chooser_set_select_multiple(chooser, TRUE); });
}

Result<std::optional<std::string>> GtkFileDialogs::choose_save_path(const std::string& suggested_name) {
  Chosen chosen = run_dialog(parent_, GTK_FILE_CHOOSER_ACTION_SAVE, [suggested_name](GtkFileChooser* chooser) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  });
  if (!chosen || chosen->empty()) return std::optional<std::string>{};
  return std::optional<std::string>(chosen->front());
}

}  // namespace larkpost::shell
