// Runs inside a private session bus (dbus-run-session); python3-dbusmock's notification template
// stands in for the desktop's notification service.
#include "platform/notifications.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace larkpost::platform {
namespace {

// Checks desktop notifications end to end: each mock daemon is a forked Python process that claims
// the notification name on the session bus, show_notification sends to it, and the calls it
// recorded are read back over the bus. The helpers here share one bus connection, and polling for
// the name to appear or vanish is what keeps the steps in order. The last test needs the name to
// be free, so it relies on earlier daemons having given it up.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// Asks the bus itself, which neither contacts nor starts the service in question. A failed call
// counts as not owned.
bool name_has_owner(const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(session_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  // The "b" format writes a gboolean, which is as wide as an int, so a C++ bool here would be
  // overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// The mock daemon, with the capabilities it advertises, for the life of the object.
class MockDaemon {
 public:
  explicit MockDaemon(const std::string& capabilities) {
    // The text is pasted into JSON without escaping, so capabilities must hold no quotes or
    // backslashes.
    const std::string parameters = R"({"capabilities": ")" + capabilities + R"("})";
    pid_ = fork();
    if (pid_ == 0) {
      // Its log of every call goes to standard output; the test reads the calls over D-Bus.
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
            parameters.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    // Python takes a while to claim the name. On timeout the constructor still returns, and the
    // test's own assertions have to notice.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!name_has_owner("org.freedesktop.Notifications") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~MockDaemon() {
    kill(pid_, SIGTERM);
    // The bus may drop the name a little after the process has ended, hence the loop that follows.
    // Without it the next MockDaemon could see the old owner and return too early.
    waitpid(pid_, nullptr, 0);
    while (name_has_owner("org.freedesktop.Notifications")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A copy would signal and reap the same process a second time.
  MockDaemon(const MockDaemon&) = delete;
  MockDaemon& operator=(const MockDaemon&) = delete;

  struct Shown {
    std::string app, title, body;
  };
  // Every Notify the daemon received, oldest first.
  std::vector<Shown> shown() const {
    std::vector<Shown> out;
    GVariant* reply =
        g_dbus_connection_call_sync(session_bus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                    G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // A failed call looks like an empty list, which the size check in the test catches.
    if (!reply) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tav))", &calls);
    guint64 when = 0;
    GVariantIter* args = nullptr;
    while (g_variant_iter_next(calls, "(tav)", &when, &args)) {
      std::vector<std::string> texts;
      GVariant* arg = nullptr;
      while (g_variant_iter_next(args, "v", &arg)) {
        // Notify also carries numbers, an action list and hints. Skipping them by type leaves just
        // its four strings.
        if (g_variant_is_of_type(arg, G_VARIANT_TYPE_STRING)) texts.emplace_back(g_variant_get_string(arg, nullptr));
        g_variant_unref(arg);
      }
      // Each round of the outer loop hands out a new iterator that the caller owns.
      g_variant_iter_free(args);
      // Notify's strings: application name, icon, summary, body.
      if (texts.size() == 4) out.push_back({texts[0], texts[2], texts[3]});
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
  }

 private:
  pid_t pid_ = -1;
};

TEST(DesktopNotification, BodyShowsMarkupLiterallyWhateverTheServiceReads) {
  const std::string subject = R"(<b>Sale</b> & <a href="https://x.test">more</a> <img src="t.png">)";
  struct Case {
    std::string capabilities, body;
  } cases[] = {
      // A service that reads markup gets it escaped; one that does not gets the text as it is.
      {"body body-markup",
       "&lt;b&gt;Sale&lt;/b&gt; &amp; &lt;a href=&quot;https://x.test&quot;&gt;more&lt;/a&gt; "
       "&lt;img src=&quot;t.png&quot;&gt;"},
      {"body", subject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    // A new daemon for each case sets other capabilities and starts with an empty call log, so
    // exactly one call is expected.
    MockDaemon daemon(c.capabilities);
    ASSERT_TRUE(show_notification("Ann <ann@example.org>", subject));
    auto shown = daemon.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].app, "Larkpost");
    // The title keeps its angle brackets in both cases; only the body is escaped.
    EXPECT_EQ(shown[0].title, "Ann <ann@example.org>");
    EXPECT_EQ(shown[0].body, c.body);
  }
}

TEST(DesktopNotification, MissingServiceIsReportedNotFatal) {
  auto shown = show_notification("Ann", "Lunch");
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace
}  // namespace larkpost::platform
