// Process entry. Until the window shell is built in, the program runs its back end without a
// window: set-up, then background work until it is asked to stop.
#include "lib/entry.h"
#include "lib/setup.h"
#include "lib/start_at_login.h"
#include "lib/timing.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

class WindowlessDesktop : public larkpost::Desktop {
 public:
  void set_start_at_login(bool enabled) override { larkpost::apply_start_at_login(enabled); }
  larkpost::Status build_tray(larkpost::App&) override { return larkpost::error("this build has no desktop shell"); }
  void show_main_window() override {}
  larkpost::Status emit(std::string_view, const std::string&) override { return {}; }
  void quit() override { kill(getpid(), SIGTERM); }
};

int run(const std::vector<std::string>& args) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts

  larkpost::Runtime runtime;
  auto keyring = larkpost::platform::make_secret_service_keyring();
  WindowlessDesktop desktop;
  larkpost::App app(runtime, *keyring, desktop);
  if (auto done = larkpost::setup_app(app, args); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  int received = 0;
  sigwait(&stop_signals, &received);
  runtime.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (larkpost::wants_version(args)) {
    std::printf("%s\n", larkpost::kVersionLine.data());
    return 0;
  }
  larkpost::record_start_instant();
  return run(args);
}
