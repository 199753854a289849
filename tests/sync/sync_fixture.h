#pragma once
// An application over a real encrypted database whose desktop can be waited on from the test
// thread while the sync tasks emit from the runtime's, with a private Dovecot for the account.
#include "../imap/dovecot_fixture.h"
#include "app/app.h"
#include "ipc/server_settings.h"
#include "platform/desktop_fakes.h"
#include "platform/keyring.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace larkpost::sync {

class WatchedDesktop : public Desktop {
 public:
  using Event = std::pair<std::string, std::string>;
  void set_start_at_login(bool) override {}
  Status build_tray(App&) override { return {}; }
  void show_main_window() override {}
  Status emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard g(mutex_);
    events_.emplace_back(std::string(event), payload_json);
    changed_.notify_all();
    return {};
  }
  Status notify(const std::string& title, const std::string& body) override {
    std::lock_guard g(mutex_);
    notifications_.emplace_back(title, body);
    changed_.notify_all();
    return {};
  }
  void quit() override {}
  platform::Opener& opener() override { return opener_; }
  platform::FileDialog& file_dialog() override { return dialog_; }

  std::vector<Event> events() {
    std::lock_guard g(mutex_);
    return events_;
  }
  std::vector<Event> notifications() {
    std::lock_guard g(mutex_);
    return notifications_;
  }
  // How many events equal `event`.
  size_t count(const Event& event) {
    std::lock_guard g(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }
  // Waits until `n` notifications have been shown in all.
  bool wait_for_notifications(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(g, limit, [&] { return notifications_.size() >= n; });
  }
  // Waits until `event` has been emitted `times` times; false when `limit` passed first.
  bool wait_for(const Event& event, size_t times = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock g(mutex_);
    return changed_.wait_for(
        g, limit, [&] { return static_cast<size_t>(std::count(events_.begin(), events_.end(), event)) >= times; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<Event> notifications_;
  platform::RecordingOpener opener_;
  platform::ScriptedFileDialog dialog_;
};

class SyncTest : public imap::DovecotTest {
 protected:
  explicit SyncTest(BackgroundTasks background = {}) : app_(runtime_, keyring_, desktop_, std::move(background)) {}

  void SetUp() override;
  void TearDown() override;

  // An account on the test Dovecot (plain text on loopback), its password in the keyring.
  int64_t add_account(const char* user = "alice");
  void exec(const std::string& sql);
  bool account_row_exists(int64_t id);

  testing::TempDir dir_;
  platform::MemoryKeyring keyring_;
  WatchedDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
};

inline WatchedDesktop::Event progress(int64_t account, const std::string& phase, const std::string& message = "") {
  std::string text = message;
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return {"sync-progress", R"({"accountId":)" + std::to_string(account) + R"(,"phase":")" + phase +
                               R"(","done":0,"total":0,"message":")" + escaped + R"("})"};
}

}  // namespace larkpost::sync
