#include "program/shell/application.h"

#include "actions/opened_attachments.h"
#include "config/app_context.h"
#include "program/setup.h"
#include "program/shell/desktop.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace larkpost::shell {
namespace {

constexpr size_t kContextStack = size_t{8} * 1024 * 1024;

struct ContextBuild {
  std::optional<config::AppContext> context;
  std::string failure;
};

// The context is built on a thread of its own with a large stack, as the program always has.
config::AppContext build_context_on_own_thread() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* b = static_cast<ContextBuild*>(data);
        try {
          b->context = config::build_app_context();
        } catch (const std::exception& e) {
          b->failure = e.what();
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::fprintf(stderr, "Creating the application context failed: %s\n", build.failure.c_str());
    std::exit(101);
  }
  return *build.context;
}

struct Session {
  App& app;
  GtkDesktop& desktop;
  const std::vector<std::string>& args;
  bool failed = false;
  bool first_activation_seen = false;
};

gboolean quit_on_signal(gpointer application) {
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

// Until set-up has ended nothing could answer a signal through the main loop: set-up may wait on
// the keyring or a large database. A stop request then ends the process at once, by the signal's
// default action (nothing is half-written that the next start does not clean up); from here on the
// program quits as from the tray's menu.
void quit_on_signals(GApplication* application) {
  g_unix_signal_add(SIGTERM, quit_on_signal, application);
  g_unix_signal_add(SIGINT, quit_on_signal, application);
}

// A start that cannot open the mail says why in a window of its own: the program may have been
// started from a menu or at login, where nobody reads standard error. Closing it ends the program.
void show_start_failure(GApplication* application, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             std::string(kStartFailureTitle).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kStartFailureTitle).c_str());
  gtk_window_set_application(GTK_WINDOW(dialog), GTK_APPLICATION(application));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer app) {
                     g_application_quit(G_APPLICATION(app));
                   }),
                   application);
  gtk_widget_show(dialog);
}

void on_startup(GApplication* application, gpointer data) {
  auto* session = static_cast<Session*>(data);
  session->desktop.create_main_window(session->app);
  auto done = setup_app(session->app, session->args);
  quit_on_signals(application);
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    session->failed = true;
    show_start_failure(application, done.error());
  }
}

// The first activation is the program's own start, where set-up has decided about the window;
// every later one is a second start of the program, which shows the window whatever it asked for.
void on_activate(GApplication*, gpointer data) {
  auto* session = static_cast<Session*>(data);
  if (session->failed) return;
  if (!session->first_activation_seen) {
    session->first_activation_seen = true;
    return;
  }
  session->desktop.show_main_window();
}

}  // namespace

int run(const std::vector<std::string>& args, const std::function<void(CommandRegistry&)>& register_commands,
        BackgroundTasks background, ShellOptions options) {
  const config::AppContext context = build_context_on_own_thread();
  const std::string app_id(context.config.identifier);
  GtkApplication* application =
      gtk_application_new(app_id.c_str(), options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
  if (!application) {
    std::fprintf(stderr, "error while starting Larkpost: %s is not a valid application id\n", app_id.c_str());
    return 1;
  }

  int status = 0;
  {
    Runtime runtime;
    auto keyring = platform::make_secret_service_keyring();
    GtkDesktop desktop(application, context, options.automation);
    App app(runtime, *keyring, desktop, std::move(background));
    register_commands(app.commands());
    Session session{app, desktop, args};
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), &session);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), &session);

    // Registering makes this the running program, or finds the one already running: then the run
    // below only asks that one to show its window.
    GError* err = nullptr;
    if (!g_application_register(G_APPLICATION(application), nullptr, &err)) {
      std::fprintf(stderr, "error while starting Larkpost: %s\n", err->message);
      g_error_free(err);
      status = 1;
    } else {
      // The program reads its own switches; GApplication gets none of them.
      char* program_only[] = {const_cast<char*>(args.empty() ? "larkpost" : args.front().c_str()), nullptr};
      status = g_application_run(G_APPLICATION(application), 1, program_only);
      if (session.failed) status = 1;
    }
    runtime.stop();
    // Opened attachments are decrypted copies of mail: none outlives the program.
    actions::remove_opened_attachments();
  }
  g_object_unref(application);
  return status;
}

}  // namespace larkpost::shell
