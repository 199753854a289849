#pragma once
// Drives the dispatcher as the page does: a command name and the argument object as JSON text,
// over a real encrypted database in a temporary home. The harness's App starts with an empty
// registry: a test registers the module commands it drives, or its own bodies, with
// `app_.commands().add<"name">(body)`.
#include "app/commands.h"
#include "app/dispatch.h"
#include "db/database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

namespace larkpost::testing {

struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << (a.ok ? "resolved " : "rejected ") << a.text;
}

inline Answer resolved(std::string text) { return {true, std::move(text)}; }
inline Answer rejected(std::string text) { return {false, std::move(text)}; }

// A call whose answer may come later, from another thread.
class PendingCall {
 public:
  PendingCall(App& app, std::string_view name, std::string_view args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    future_ = promise->get_future();
    dispatch_command(app, name, args,
                     [promise, answered = std::make_shared<std::atomic<int>>(0)](bool ok, std::string text) {
                       // The dispatcher answers every call exactly once.
                       EXPECT_EQ(answered->fetch_add(1), 0);
                       promise->set_value(Answer{ok, std::move(text)});
                     });
  }
  bool answered() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  Answer wait() {
    if (future_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return rejected("no answer");
    return future_.get();
  }

 private:
  std::future<Answer> future_;
};

class CommandHarness : public ::testing::Test {
 protected:
  CommandHarness() : app_(runtime_, keyring_, desktop_) {}

  void SetUp() override {
    auto conn = db::open_database(home_.path() / "larkpost.db", std::string(64, 'a'));
    ASSERT_TRUE(conn) << conn.error();
    state_ = std::make_shared<AppState>(db::DbHandle(std::move(conn).value()), runtime_.executor());
    app_.set_state(state_);
  }

  Answer call(std::string_view name, std::string_view args = "{}") { return PendingCall(app_, name, args).wait(); }

  TempHome home_;
  Runtime runtime_;
  platform::MemoryKeyring keyring_;
  RecordingDesktop desktop_;
  App app_;
  std::shared_ptr<AppState> state_;
};

}  // namespace larkpost::testing
