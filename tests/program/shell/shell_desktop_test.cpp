// The window shell in-process, on a real display (run by run_desktop_tests.sh): the page loads
// over our own scheme and reaches the back end through the bridge exactly as the frontend does;
// the commands are answered here by a dispatcher of the test's own at the dispatcher's boundary.
#include "app/dispatch.h"
#include "db/database.h"
#include "db/settings.h"
#include "platform/autostart.h"
#include "program/setup.h"
#include "program/shell/desktop.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace larkpost {

namespace {
// Guards calls, which the dispatcher fills and the tests read; SetUp empties it, so a test sees
// only the calls of its own page.
std::mutex calls_mutex;
std::vector<std::pair<std::string, std::string>> calls;  // (name, args) as the page sent them
}  // namespace

// Commands as the test needs them: "slow" answers from another thread after a while, as an
// asynchronous body on the runtime does; the others answer inline, as synchronous bodies do.
void dispatch_command(App& app, std::string_view name, std::string_view args_json, CommandReply reply) {
  {
    // The block ends before a reply is made, so nothing that runs from the reply meets this lock.
    std::lock_guard g(calls_mutex);
    calls.emplace_back(name, args_json);
  }
  if (name == "app_info") {
    reply(true, R"({"version":"0.1.12","schemaVersion":9,"dataDir":"/data","cipher":"4.5.5 community",)"
                R"("systemFont":"","systemFontLight":false})");
  } else if (name == "echo") {
    // Sends the arguments back as they came, so one call shows both directions of the bridge.
    reply(true, std::string(args_json));
  } else if (name == "fail") {
    // Quotes and a closing script tag, which would damage the text if it were pasted unescaped
    // into a script.
    reply(false, "Could not \"do\" it </script>");
  } else if (name == "slow") {
    // The reply is moved into the thread because it outlives this call: the dispatcher returns at
    // once and the answer comes 400 ms later from outside the main loop.
    std::thread([reply = std::move(reply)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      reply(true, "\"slow\"");
    }).detach();
  } else if (name == "emit") {
    // args_json is only a view, so the thread takes a copy of the text; it may run after the
    // caller's buffer is gone.
    std::thread([&app, payload = std::string(args_json)] {
      (void)app.desktop().emit("mail-changed", payload);
    }).detach();
    reply(true, "null");
  } else {
    // Any other command, mark_ready among them, succeeds with null, so the page can finish its
    // start.
    reply(true, "null");
  }
}

namespace {

// Answers for the calls since SetUp cleared the list, in whatever order they came.
bool page_called(const std::string& name) {
  std::lock_guard g(calls_mutex);
  for (const auto& c : calls) {
    if (c.first == name) return true;
  }
  return false;
}

// Runs the main loop on the calling thread until done() holds; false means the time ran out. The
// iteration does not block, so done() and the deadline are looked at about every 2 ms even when no
// event arrives. done() may itself pump, as it does when it calls run_js.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The condition never holds, so the loop runs for the whole duration. Used where something must be
// given time to happen, or to be seen not happening.
void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

// Gives each test a fresh desktop, App and window on one shared GtkApplication. SetUp returns only
// after the page has called mark_ready, so a test can use the bridge at once. Whatever waits for
// the page or the window has to go through pump_until, because no main loop runs between the steps
// of a test.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs again for CloseWindowTest, which inherits this function and shares the static pointer.
    if (application_) return;  // one application for every suite of the process
    application_ = gtk_application_new("org.larkpost.ShellTest", G_APPLICATION_NON_UNIQUE);
    // Registering runs the application's startup, which initialises GTK without g_application_run;
    // windows can be made only after it.
    ASSERT_TRUE(g_application_register(G_APPLICATION(application_), nullptr, nullptr));
    g_application_hold(G_APPLICATION(application_));
  }

  void SetUp() override {
    {
      std::lock_guard g(calls_mutex);
      calls.clear();
    }
    // The order is fixed: App is built on the desktop, and the window needs the App that its
    // page's commands are dispatched to.
    desktop_ = std::make_unique<shell::GtkDesktop>(application_, context_);
    app_ = std::make_unique<App>(runtime_, keyring_, *desktop_);
    desktop_->create_main_window(*app_);
    ASSERT_TRUE(pump_until([] { return page_called("mark_ready"); })) << "the page never called mark_ready";
  }

  void TearDown() override {
    // The window goes first, while the App given to create_main_window still exists.
    desktop_.reset();
    app_.reset();
  }

  // The web view is the window's direct child; another container between them would break this
  // cast.
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(desktop_->main_window()))); }

  // Runs an async function body in the page and answers its result as JSON text.
  std::string run_js(const std::string& body) {
    // Filled by the callback, which runs from the main loop that pump_until drives below, so on
    // this same thread and without a lock.
    struct Outcome {
      bool done = false;
      std::string json;
    } outcome;
    // WebKit wraps the text in an async function, so a body may use await and must return its
    // result. The null world name selects the page's own script world, where
    // window.__LARKPOST_IPC__ lives.
    webkit_web_view_call_async_javascript_function(
        view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          GError* err = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
          if (value) {
            char* json = jsc_value_to_json(value, 0);
            // There is no JSON for undefined, so a body without a return gives this word. A string
            // comes back with its quotes, which is why the expected values below carry them.
            out->json = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
          } else {
            // A thrown error or a rejected promise lands here, and its text then fails the
            // caller's comparison.
            out->json = std::string("error: ") + err->message;
            g_error_free(err);
          }
          out->done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; }));
    return outcome.json;
  }

  static inline GtkApplication* application_ = nullptr;
  static inline const config::AppContext context_ = config::build_app_context();
  // Declared before the desktop and the App so that both are gone before the runtime and the
  // keyring are destroyed.
  Runtime runtime_{1, 1};
  platform::MemoryKeyring keyring_;
  std::unique_ptr<shell::GtkDesktop> desktop_;
  std::unique_ptr<App> app_;
};

TEST_F(ShellTest, ThePageLoadsHiddenAndReachesTheBackEnd) {
  // Whichever page is built in (the frontend, or the fallback without it) reports its first screen.
  EXPECT_TRUE(page_called("mark_ready"));
  // Loading the page does not show the window; that takes show_main_window.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(desktop_->main_window())));
  EXPECT_STREQ(gtk_window_get_title(desktop_->main_window()), "Larkpost");
  EXPECT_EQ(run_js("return location.href;"), "\"larkpost://localhost/index.html\"");
}

TEST_F(ShellTest, ArgumentsAndAnswersPassUnchangedAndFailuresRejectWithThePlainText) {
  // The page turns the answer into text and run_js encodes that text once more, hence the double
  // escapes in the expected value.
  EXPECT_EQ(run_js("const r = await window.__LARKPOST_IPC__.invoke('echo', {text: 'a\"b</script>', n: 5, "
                   "list: [1, null]}); return JSON.stringify(r);"),
            R"("{\"text\":\"a\\\"b</script>\",\"n\":5,\"list\":[1,null]}")");
  {
    std::lock_guard g(calls_mutex);
    // The same arguments as the dispatcher got them: compact JSON with the key order of the page's
    // object.
    EXPECT_EQ(calls.back(),
              std::make_pair(std::string("echo"), std::string(R"({"text":"a\"b</script>","n":5,"list":[1,null]})")));
  }
  // typeof shows that the reason is a bare string and not an Error object.
  EXPECT_EQ(run_js("try { await window.__LARKPOST_IPC__.invoke('fail', {}); return 'resolved'; }"
                   " catch (reason) { return typeof reason + '|' + reason; }"),
            R"("string|Could not \"do\" it </script>")");
}

TEST_F(ShellTest, ASlowAsynchronousCommandDoesNotDelayASynchronousOne) {
  // 'slow' is sent first and needs 400 ms. If commands waited for each other, the order would be
  // "slow,quick".
  EXPECT_EQ(run_js("const ipc = window.__LARKPOST_IPC__; const order = [];"
                   "await Promise.all([ipc.invoke('slow', {}).then(r => order.push(r)),"
                   "                   ipc.invoke('echo', {}).then(() => order.push('quick'))]);"
                   "return order.join(',');"),
            "\"quick,slow\"");
}

TEST_F(ShellTest, EventsReachListenersWithThePayloadAsAValue) {
  // The id is kept on window because each run_js body is a function of its own and its local names
  // are lost. The second listener would add 'wrong event' if events were not told apart by name.
  run_js(
      "window.received = []; window.listenerId = window.__LARKPOST_IPC__.listen('mail-changed', p => received.push(p));"
      "window.__LARKPOST_IPC__.listen('sync-progress', p => received.push('wrong event'));");
  // Holds a script end, both quotes, a backtick and a template placeholder: pasted into a script
  // as text, it would break the delivery or set window.injected.
  const std::string hostile = R"({"subject":"</script><script>window.injected = true</script>\"'`${x}"})";
  ASSERT_EQ(desktop_->emit("mail-changed", hostile).ok(), true);
  // From another thread too, as bodies on the runtime emit.
  std::thread([this] { (void)app_->emit("mail-changed", 7); }).join();
  // Delivery to the page is asynchronous, so its count is asked again until both events are in.
  pump_until([&] { return run_js("return received.length;") == "2"; }, std::chrono::seconds(5));
  // The first entry is an object and the second the number 7: payloads arrive as values, not as
  // JSON text.
  EXPECT_EQ(run_js("return JSON.stringify(received);"),
            R"("[{\"subject\":\"</script><script>window.injected = true</script>\\\"'`${x}\"},7]")");
  EXPECT_EQ(run_js("return window.injected === undefined;"), "true");

  run_js("window.__LARKPOST_IPC__.unlisten(window.listenerId);");
  // A listener still registered would raise the count to 3.
  ASSERT_TRUE(desktop_->emit("mail-changed", "1").ok());
  // The page runs the event's delivery and this script in the order they were sent.
  EXPECT_EQ(run_js("return received.length;"), "2");
}

TEST_F(ShellTest, ThePageStaysOnItsOwnFilesAndRunsNoInlineScript) {
  // An inline script that is allowed runs during append, so its mark could already be read in the
  // next statement.
  EXPECT_EQ(run_js("const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                   "document.body.append(s); return window.inlineRan === true;"),
            "false");
  EXPECT_EQ(run_js("return window.open('https://example.com/') === null;"), "true");
  run_js("location.href = 'https://example.com/';");
  // Navigation starts only after the script has returned. Read at once, the address would be the
  // old one even if the page were about to leave.
  pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(run_js("return location.href;"), "\"larkpost://localhost/index.html\"");
  // The bridge is given to the top frame only: an inline frame of the page has none, and no
  // frame's own scripts, the main frame's included, can reach the channel behind it.
  EXPECT_EQ(run_js("const f = document.createElement('iframe'); f.srcdoc = '<p>mail</p>';"
                   "const loaded = new Promise(r => f.onload = r); document.body.append(f); await loaded;"
                   "return f.contentWindow.__LARKPOST_IPC__ === undefined && f.contentWindow.document.body !== null"
                   "  && f.contentWindow.webkit?.messageHandlers?.larkpost === undefined"
                   "  && window.webkit?.messageHandlers?.larkpost === undefined;"),
            "true");
}

TEST_F(ShellTest, TheLinkPageAndTheLogosAreServed) {
  // Title, no script and an empty body: the page can be read here because it comes from the same
  // origin.
  EXPECT_EQ(run_js("const f = document.createElement('iframe'); f.src = '/link.html';"
                   "const loaded = new Promise(r => f.onload = r); document.body.append(f); await loaded;"
                   "const d = f.contentDocument; return [d.title, d.scripts.length, d.body.children.length];"),
            "[\"Opening link\",0,0]");
  // decode() rejects for a file that is missing or not an image, which turns the result into an
  // "error:" text. The widths tell the two files apart: the @2x one has 256 pixels.
  EXPECT_EQ(run_js("const sizes = [];"
                   "for (const src of ['/assets/128x128.png', '/assets/128x128@2x.png']) {"
                   "  const i = new Image(); i.src = src; await i.decode(); sizes.push(i.naturalWidth); }"
                   "return sizes;"),
            "[128,256]");
}

// The system's save and open dialogs as the program shows them: the caller waits on its own
// thread while the dialog runs on the main loop. The test holds the main context for the whole
// test, as the program's running main loop does, so the dialog is always shown from the loop.
TEST_F(ShellTest, FileDialogsShowOnTheMainLoopAndAnswerTheWaitingThread) {
  // Between two iterations the context would otherwise have no owner, and GLib lets another thread
  // take an unowned context.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  // Gives the context back on each way out, a failed ASSERT included, and on the thread that
  // acquired it.
  struct Release {
    ~Release() { g_main_context_release(nullptr); }
  } release;
  // Finds the dialog among the process's top-level windows, as the code under test does not hand
  // it out. The list is freed, but the widgets in it are not owned here.
  auto shown_dialog = [] {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_WIDGET(w->data);
    }
    g_list_free(windows);
    return found;
  };
  // Answered through a promise the waiting thread keeps alive, so a dialog that never answers
  // fails the test instead of blocking it.
  auto in_background = [](auto call) {
    auto promise = std::make_shared<std::promise<decltype(call())>>();
    auto answer = promise->get_future();
    std::thread([promise, call] { promise->set_value(call()); }).detach();
    return answer;
  };
  // Asks without waiting. A blocking get() would stop the main loop that the dialog needs in order
  // to answer.
  auto ready = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  testing::TempDir dir;

  auto saved = in_background([this] { return desktop_->file_dialog().choose_save_path("q1.pdf"); });
  ASSERT_TRUE(pump_until([&] { return shown_dialog() != nullptr; }));
  GtkWidget* save = shown_dialog();
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(save)), GTK_FILE_CHOOSER_ACTION_SAVE);
  char* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(save));
  EXPECT_STREQ(suggested, "q1.pdf");
  g_free(suggested);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(save), dir.path().c_str());
  // The chooser reads its folder asynchronously, so it gets time to settle before the answer.
  pump_for(std::chrono::milliseconds(300));
  gtk_dialog_response(GTK_DIALOG(save), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return ready(saved); }));
  auto path = saved.get();
  ASSERT_TRUE(path.ok()) << path.error();
  // The chosen folder and the suggested name together make the path.
  EXPECT_EQ(*path, std::optional<std::string>((dir / "q1.pdf").string()));

  auto picked = in_background([this] { return desktop_->file_dialog().pick_files(); });
  ASSERT_TRUE(pump_until([&] { return shown_dialog() != nullptr; }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(shown_dialog())), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(shown_dialog())));
  // Cancelling is no error: the call succeeds and its value is empty.
  gtk_dialog_response(GTK_DIALOG(shown_dialog()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return ready(picked); }));
  auto files = picked.get();
  ASSERT_TRUE(files.ok());
  EXPECT_FALSE(*files);
}

TEST_F(ShellTest, TheWindowCannotBeMadeSmallerThanItsMinimum) {
  GtkWindow* window = desktop_->main_window();
  desktop_->show_main_window();
  // Asks for less than the 900 by 600 checked below; the resize goes through the display, so the
  // size is read only after pumping.
  gtk_window_resize(window, 400, 300);
  pump_for(std::chrono::milliseconds(300));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_GE(width, 900);
  EXPECT_GE(height, 600);
}

// Adds an AppState with a real database and shows the window, since what closing does depends on
// has_tray and on stored settings.
class CloseWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    auto conn = db::open_database(dir_ / "larkpost.db", std::string(64, 'b'));
    ASSERT_TRUE(conn) << conn.error();
    state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
    app_->set_state(state_);
    show_and_wait();
  }
  void show_and_wait() {
    desktop_->show_main_window();
    // Mapped and not merely visible: the close is then tried on a window that is really on the
    // display.
    ASSERT_TRUE(pump_until([this] { return gtk_widget_get_mapped(GTK_WIDGET(desktop_->main_window())); }));
  }
  testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(CloseWindowTest, WithATrayClosingHidesTheWindowAndKeepsIt) {
  state_->has_tray = true;
  gtk_window_close(desktop_->main_window());
  // Stops at either outcome, hidden or destroyed; the check after it tells which one happened.
  ASSERT_TRUE(pump_until(
      [this] { return !desktop_->main_window() || !gtk_widget_get_visible(GTK_WIDGET(desktop_->main_window())); }));
  ASSERT_NE(desktop_->main_window(), nullptr);
  // Locked only after the pumping, so the lock is not held while the close is being handled.
  auto conn = state_->db.lock();
  EXPECT_EQ(db::read_setting(*conn, "tray_hint_shown").value(), "yes");
}

TEST_F(CloseWindowTest, WithoutATrayOrWithCloseToTrayOffClosingDestroysTheWindow) {
  // First round: no tray, so closing destroys the window. Second round: a tray, but close_to_tray
  // is "off", which must end the same way.
  for (bool has_tray : {false, true}) {
    // The first round has destroyed the window, so the second builds a new desktop and App around
    // the same state and database.
    if (!desktop_->main_window()) {
      desktop_ = std::make_unique<shell::GtkDesktop>(application_, context_);
      app_ = std::make_unique<App>(runtime_, keyring_, *desktop_);
      app_->set_state(state_);
      desktop_->create_main_window(*app_);
      show_and_wait();
    }
    state_->has_tray = has_tray;
    // The block gives the database back before the window is closed and the loop runs.
    if (has_tray) {
      auto conn = state_->db.lock();
      ASSERT_TRUE(db::write_setting(*conn, "close_to_tray", "off"));
    }
    gtk_window_close(desktop_->main_window());
    EXPECT_TRUE(pump_until([this] { return desktop_->main_window() == nullptr; })) << "has_tray " << has_tray;
  }
}

// Two starts on the same home: the setting stored at the end of the first is what the second one
// reads.
TEST(StartAtLogin, TheEntryFollowsTheSetting) {
  testing::TempHome home;
  Runtime runtime{1, 1};
  platform::MemoryKeyring keyring;
  GtkApplication* application = gtk_application_new("org.larkpost.StartAtLoginTest", G_APPLICATION_NON_UNIQUE);
  const auto context = config::build_app_context();
  const auto entry = home.config_home() / "autostart" / "org.larkpost.app.desktop";
  {
    shell::GtkDesktop desktop(application, context);
    App app(runtime, keyring, desktop);
    ASSERT_TRUE(setup_app(app, {"larkpost"}));
    // The entry's command ends with the quoted --hidden, so a start at login shows no window when
    // there is a tray.
    EXPECT_NE(testing::read_file(entry).find(" \"--hidden\"\n"), std::string::npos);
    // Declared last and so released first, before the App and its state go at the end of the
    // block.
    auto conn = app.state()->db.lock();
    ASSERT_TRUE(db::write_setting(*conn, "start_at_login", "off"));
  }
  {
    shell::GtkDesktop desktop(application, context);
    App app(runtime, keyring, desktop);
    ASSERT_TRUE(setup_app(app, {"larkpost"}));
    // The second start removes the entry that the first one wrote.
    EXPECT_FALSE(std::filesystem::exists(entry));
    desktop.set_start_at_login(true);
    // The repeated call finds the entry already there and must leave it in place.
    desktop.set_start_at_login(true);
    EXPECT_TRUE(std::filesystem::exists(entry));
  }
  g_object_unref(application);
}

// The program's own opener on the real desktop: GIO finds the default program for a file's type
// in the user's desktop entries and starts it with the file; a type without one gets a sentence.
TEST(DesktopOpener, StartsTheDefaultProgramOfTheType) {
  testing::TempDir dir;
  const std::filesystem::path home = std::getenv("HOME");
  const std::filesystem::path marker = dir / "opened-with";
  const std::filesystem::path probe = dir / "probe.sh";
  // The probe writes to a .part file and then renames it, so the marker appears only with its full
  // content; the test reads it as soon as it exists.
  std::ofstream(probe) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << marker.string() << ".part\"\nmv \"" << marker.string()
                       << ".part\" \"" << marker.string() << "\"\n";
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(home / ".local/share/applications");
  // The entry claims text/plain and mimeapps.list makes it the default, so GIO picks the probe for
  // the note below.
  std::ofstream(home / ".local/share/applications/larkpost-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << probe.string()
      << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
  std::filesystem::create_directories(home / ".config");
  std::ofstream(home / ".config/mimeapps.list") << "[Default Applications]\ntext/plain=larkpost-probe.desktop\n";

  // The spaces check that the path arrives as one argument: the probe writes down only $1.
  const std::filesystem::path note = dir / "note with space.txt";
  std::ofstream(note) << "plain words\n";
  auto opener = platform::make_gio_opener();
  ASSERT_TRUE(opener->open_file(note).ok());
  EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(marker); }));
  EXPECT_EQ(testing::read_file(marker), note.string());

  const std::filesystem::path blob = dir / "blob.larkpost-unknown";
  // The length is given because the data begins with a zero byte, at which a plain C string would
  // end.
  std::ofstream(blob) << std::string("\x00\x01\x02\xff", 4);
  auto refused = opener->open_file(blob);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no program is set up for this kind of file");
}

}  // namespace
}  // namespace larkpost

// InitGoogleTest takes its own flags out of argv. GTK is not started here but by ShellTest when it
// registers its application.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
