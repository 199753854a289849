// The program's event sink: what the page and the notification service receive.
#include "sync/app_event_sink.h"
#include "sync_fixture.h"

#include "db/settings.h"

namespace larkpost::sync {
namespace {

// One item gives its sender as title and its subject as body; from two on, the body holds senders
// only, so five items name Ann, Bo and Cy without a sign that two are left out.
TEST(NewMailNotification, OneMessageShowsItselfMoreAreCountedWithTheFirstThreeSenders) {
  struct Case {
    std::vector<NewMailItem> items;
    std::string title, body;
  } cases[] = {
      {{{"Ann", "Lunch"}}, "Ann", "Lunch"},
      {{{"Ann", "Lunch"}, {"Bo", "Re: Lunch"}}, "2 new messages", "Ann, Bo"},
      {{{"Ann", "a"}, {"Bo", "b"}, {"Cy", "c"}, {"Di", "d"}, {"Ed", "e"}}, "5 new messages", "Ann, Bo, Cy"},
  };
  for (const auto& c : cases) {
    auto [title, body] = new_mail_notification(c.items);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(body, c.body);
  }
}

class EventSink : public SyncTest {
 protected:
  void new_mail(std::vector<NewMailItem> items) { AppEventSink(app_).new_mail(7, std::move(items)); }
};

TEST_F(EventSink, NotifiesUnlessNotificationsAreExactlyOff) {
  struct Case {
    std::optional<std::string> setting;
    // Only the whole, lower-case "off" silences; an absent row, "Off" and an empty value all still
    // show.
    bool shown;
  } cases[] = {{std::nullopt, true}, {"off", false}, {"Off", true}, {"no", true}, {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(absent)"));
    // Clears the previous case's value, so that the nullopt case really runs without a row.
    exec("DELETE FROM settings WHERE key = 'notifications'");
    if (c.setting) {
      // The lock ends with this block, before the sink reads the setting.
      auto db = state_->db.lock();
      ASSERT_TRUE(db::write_setting(*db, "notifications", *c.setting));
    }
    // Notifications pile up over the cases, so each is judged by the increase.
    const size_t before = desktop_.notifications().size();
    new_mail({{"Ann", "<b>Lunch</b>"}});
    // "off" is decided before anything is handed to the notification service.
    if (c.shown) {
      EXPECT_TRUE(desktop_.wait_for_notifications(before + 1));
    }
    EXPECT_EQ(desktop_.notifications().size() - before, c.shown ? 1u : 0u);
  }
  // A settings read that fails counts as on.
  exec("DROP TABLE settings");
  const size_t before = desktop_.notifications().size();
  // Two items give a title no earlier case produced, so back() cannot match an old notification.
  new_mail({{"Ann", "Lunch"}, {"Bo", "Tea"}});
  ASSERT_TRUE(desktop_.wait_for_notifications(before + 1));
  EXPECT_EQ(desktop_.notifications().back(), (WatchedDesktop::Event{"2 new messages", "Ann, Bo"}));
  EXPECT_TRUE(desktop_.events().empty());
}

TEST_F(EventSink, ProgressAndChangesBecomeTheirEvents) {
  AppEventSink sink(app_);
  // The quotes in the message must arrive escaped in the JSON payload.
  report_progress(sink, 3, "headers", 200, 450, "In \"box\"");
  sink.changed(3);
  // Comparing the whole list also checks the order and that nothing else was emitted.
  EXPECT_EQ(desktop_.events(),
            (std::vector<WatchedDesktop::Event>{
                {"sync-progress", R"({"accountId":3,"phase":"headers","done":200,"total":450,"message":"In \"box\""})"},
                {"mail-changed", "3"}}));
}

}  // namespace
}  // namespace larkpost::sync
