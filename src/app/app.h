#pragma once
// The application handle: what command bodies and background tasks use to reach the state, the
// runtime, the keyring and the desktop, and the registry of the page's commands. One lives for the
// whole process.
#include "app/app_state.h"
#include "app/command_registry.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/desktop_services.h"
#include "platform/keyring.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace larkpost {

class App;

// What the program needs of the desktop: the window, the tray, start at login and the page's
// events. The window shell implements it; tests use a recording one.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Reports its own failure on standard error and never fails.
  virtual void set_start_at_login(bool enabled) = 0;
  virtual Status build_tray(App& app) = 0;
  virtual void show_main_window() = 0;
  // Sends an event with its payload to the page.
  virtual Status emit(std::string_view event, const std::string& payload_json) = 0;
  // Ends the program (the event loop returns).
  virtual void quit() = 0;
  // The default programs for addresses and files, and the file dialogs.
  virtual platform::Opener& opener() = 0;
  virtual platform::FileDialog& file_dialog() = 0;
};

// Long-running work that set-up starts; the sync engine and the sending subsystem provide it.
struct BackgroundTasks {
  std::function<asio::awaitable<void>(App&)> ticker;
  std::function<asio::awaitable<void>(App&, int64_t account_id, WakeSignalPtr wake)> account_loop;
};

class App {
 public:
  App(Runtime& runtime, platform::Keyring& keyring, Desktop& desktop, BackgroundTasks background = {})
      : runtime_(runtime), keyring_(keyring), desktop_(desktop), background_(std::move(background)) {}

  Runtime& runtime() { return runtime_; }
  platform::Keyring& keyring() { return keyring_; }
  Desktop& desktop() { return desktop_; }
  const BackgroundTasks& background() const { return background_; }
  // Filled by every module's registration before the event loop runs.
  CommandRegistry& commands() { return commands_; }
  const CommandRegistry& commands() const { return commands_; }

  // Empty before set-up has created the state.
  std::shared_ptr<AppState> state() const {
    std::lock_guard g(state_mutex_);
    return state_;
  }
  void set_state(std::shared_ptr<AppState> s) {
    std::lock_guard g(state_mutex_);
    state_ = std::move(s);
  }

  Status emit(std::string_view event, const nlohmann::ordered_json& payload) {
    return desktop_.emit(event, payload.dump());
  }

 private:
  Runtime& runtime_;
  platform::Keyring& keyring_;
  Desktop& desktop_;
  BackgroundTasks background_;
  CommandRegistry commands_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace larkpost
