// Mail shaped to make the reader's work grow faster than its size, delivered through a real
// Dovecot: the account loop stores and prefetches every message, the page's list answers while the
// sync is under way, and each message opens; HTML that had to be cut says so.
#include "sync/loop.h"
#include "sync_fixture.h"

#include "app/sync_workers.h"
#include "parse/text.h"
#include "program/all_commands.h"
#include "support/command_harness.h"
#include "support/hostile_mail.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace larkpost::sync {
namespace {

using namespace std::chrono_literals;

class HostileMailSync : public SyncTest {
 protected:
  HostileMailSync()
      : SyncTest(BackgroundTasks{{}, [this](App& app, int64_t id, WakeSignalPtr wake) {
                                   return run_account_sync_loop(app, id, std::move(wake), steps_, SyncTimes{});
                                 }}) {}

  void SetUp() override {
    SyncTest::SetUp();
    register_all_commands(app_.commands());
    steps_ = program_round_steps(app_);
    // The first prefetch waits until the test has listed the folder, so that the list is
    // answered in the middle of a sync, with every header stored and no body yet.
    steps_.prefetch_bodies = [this, prefetch = steps_.prefetch_bodies](
                                 SyncEventSink& sink, int64_t account, int64_t cutoff,
                                 imap::Session& session) -> asio::awaitable<Result<bool>> {
      prefetch_reached_ = true;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (!listed_) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return co_await prefetch(sink, account, cutoff, session);
    };
  }

  testing::Answer call(const std::string& name, const std::string& args) {
    return testing::PendingCall(app_, name, args).wait();
  }

  RoundSteps steps_;
  std::atomic<bool> prefetch_reached_{false};
  std::atomic<bool> listed_{false};
};

TEST_F(HostileMailSync, EachShapeSyncsAndOpensWhileTheListAnswers) {
  const auto mails = testing::hostile_mails(1'500'000);
  {
    auto session = login();
    ASSERT_TRUE(session);
    for (const auto& mail : mails) ASSERT_TRUE(run(session->append("INBOX", "", mail.bytes)).ok()) << mail.name;
  }
  const int64_t account = add_account();
  start_sync_worker(app_, account);

  for (int i = 0; i < 2000 && !prefetch_reached_; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(prefetch_reached_);
  auto folders = call("list_folders", "{}");
  ASSERT_TRUE(folders.ok) << folders.text;
  int64_t inbox = 0;
  for (const auto& folder : nlohmann::json::parse(folders.text))
    if (folder["role"] == "inbox") inbox = folder["id"];
  auto page = call("list_messages", R"({"folderId":)" + std::to_string(inbox) + R"(,"limit":50,"offset":0})");
  ASSERT_TRUE(page.ok) << page.text.substr(0, 200);
  EXPECT_EQ(nlohmann::json::parse(page.text).size(), mails.size());
  listed_ = true;

  ASSERT_TRUE(desktop_.wait_for(progress(account, "idle"), 1, 120s));
  const std::string notice(parse::kCutNotice);
  for (const auto& mail : mails) {
    int64_t id = 0;
    {
      auto db = state_->db.lock();
      auto row = db->query_row(
          "SELECT id FROM messages WHERE message_id = ?1", [](const db::Row& r) { return r.int64(0); },
          mail.name + "@example.com");
      ASSERT_TRUE(row.ok()) << mail.name;
      id = *row;
      // Prefetched by the sync, before anything was opened.
      EXPECT_EQ(db->query_row("SELECT count(*) FROM bodies WHERE message_id = ?1",
                              [](const db::Row& r) { return r.int64(0); }, id)
                    .value(),
                1)
          << mail.name;
    }
    auto detail = call("get_message", R"({"id":)" + std::to_string(id) + "}");
    ASSERT_TRUE(detail.ok) << mail.name << ": " << detail.text.substr(0, 200);
    const auto message = nlohmann::json::parse(detail.text);
    ASSERT_TRUE(message["html"].is_string()) << mail.name;
    const std::string html = message["html"];
    // Shapes that hold more nodes or parts than the parser admits end with the notice; the rest are whole.
    const bool cut =
        mail.name == "formatting-reconstruction" || mail.name == "deep-nesting" || mail.name == "many-parts";
    EXPECT_EQ(html.ends_with("<p>" + notice + "</p>"), cut) << mail.name;
    EXPECT_EQ(message["plain"].get<std::string>().ends_with(notice), cut) << mail.name;
  }
}

}  // namespace
}  // namespace larkpost::sync
