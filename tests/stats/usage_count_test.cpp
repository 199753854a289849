/*
 * Checks the daily usage count from its date stamps to the request an HTTPS peer receives.
 * build_stats_ping compares the current day, week and month with the stamps in the settings table
 * and yields nothing if today is already counted; send_stats_ping posts the body and stores new
 * stamps once the server has accepted it. The fixture's count() runs the two in that order, with
 * now_ as the clock. The last tests cover what decides whether a count is due at all: the consent
 * settings, an environment variable and the schedule.
 */
#include "stats/usage_count.h"

#include "db/settings.h"
#include "https_peer.h"
#include "support/command_harness.h"

#include <gtest/gtest.h>

namespace larkpost::stats {
namespace {

using testing::HttpsPeer;

// Unix time of a UTC date at noon.
int64_t noon(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return duration_cast<seconds>((sys_days(year(y) / month(m) / day(d)) + hours(12)).time_since_epoch()).count();
}

TEST(Stamps, DayWeekAndMonthInUtc) {
  EXPECT_EQ(day_stamp(noon(2026, 2, 1)), "2026-02-01");
  EXPECT_EQ(month_stamp(noon(2026, 2, 1)), "2026-02");
  // ISO weeks run from Monday to Sunday, and week 1 is the one with the year's first Thursday. 1
  // January 2026 is a Thursday, so W01 starts on 29 December and W05 covers 26 January to 1
  // February.
  EXPECT_EQ(week_stamp(noon(2026, 1, 28)), "2026-W05");
  EXPECT_EQ(week_stamp(noon(2024, 12, 30)), "2025-W01");  // the ISO year runs ahead of the calendar
  EXPECT_EQ(week_stamp(noon(2021, 1, 3)), "2020-W53");

  // The result is the month in which the week begins: 2025-W01 starts on Monday 30 December 2024.
  // Plus signs before the numbers are accepted.
  EXPECT_EQ(week_to_month("2025-W01"), "2024-12");
  EXPECT_EQ(week_to_month("+2020-W+53"), "2020-12");
  // A week the year does not have gives no month: 2021 has 52 weeks, so W53 is refused as W60 and
  // W00 are. So are a month stamp, a year that is no number and a missing or negative week.
  for (const char* unchanged : {"2025-W60", "2021-W53", "2025-W00", "2025-12", "x-W01", "2025-W-1", "2025-W"})
    EXPECT_FALSE(week_to_month(unchanged)) << unchanged;
}

// One HTTPS peer serves the whole suite, so its list of requests grows from test to test; the
// settings and the clock belong to the single test.
class UsageCountTest : public testing::CommandHarness {
 protected:
  static void SetUpTestSuite() { peer_ = new HttpsPeer(); }
  static void TearDownTestSuite() { delete peer_; }

  void SetUp() override {
    // The base class has to go first: consent() writes to the database in state_.
    CommandHarness::SetUp();
    peer_->route("/count", {{"status", 204}});
    consent("on", "yes");
  }
  void consent(const char* usage, const char* onboarded) {
    auto db = state_->db.lock();
    ASSERT_TRUE(db::write_setting(*db, "usage_stats", usage));
    ASSERT_TRUE(db::write_setting(*db, "onboarded", onboarded));
  }
  std::optional<std::string> setting(const char* key) { return db::read_setting(*state_->db.lock(), key).value(); }

  UsageCountOptions options(const std::string& path = "/count") {
    UsageCountOptions o{peer_->url(path), "0.1.12", "deb", "linux", peer_->ca_pem(), {}};
    // Reads now_ at the time of the call, so a test that moves now_ moves the clock of options
    // already handed out.
    o.now = [this] { return now_; };
    return o;
  }
  // The count built for now_, sent, and its body as the endpoint read it.
  std::optional<std::string> count(const std::string& path = "/count") {
    // The database lock ends with this statement, before the send, which has its own stamps to
    // write.
    auto ping = [&] { return build_stats_ping(*state_->db.lock(), now_, options()).value(); }();
    if (!ping) return std::nullopt;
    const size_t before = peer_->requests().size();
    (void)testing::run_task(runtime_, send_stats_ping(app_, options(path), *ping));
    auto requests = peer_->requests();
    // No value means that nothing was due or that no request arrived. A request the peer refused
    // still returns its body.
    if (requests.size() == before) return std::nullopt;
    EXPECT_EQ(requests.back()["headers"]["Content-Type"], "application/json");
    return requests.back()["body"].get<std::string>();
  }

  static inline HttpsPeer* peer_ = nullptr;
  int64_t now_ = noon(2026, 1, 27);  // Tuesday of 2026-W05
};

TEST_F(UsageCountTest, MarksFollowTheDayWeekAndMonthOfTheLastCount) {
  // No stamps are stored yet, so all four marks are true, and "iw" takes the current month as that
  // of the installation.
  EXPECT_EQ(
      count(),
      R"({"v":"0.1.12","pkg":"deb","os":"linux","arch":"x86_64","d":true,"w":true,"m":true,"first":true,"iw":"2026-01"})");
  EXPECT_EQ(count(), std::nullopt) << "counted today already";
  now_ = noon(2026, 1, 28);
  EXPECT_EQ(
      count(),
      R"({"v":"0.1.12","pkg":"deb","os":"linux","arch":"x86_64","d":true,"w":false,"m":false,"first":false,"iw":"2026-01"})");
  // The month is new and the week is not, so "m" is true and "w" false. "iw" stays at January, the
  // month of the first count.
  now_ = noon(2026, 2, 1);  // Sunday, still 2026-W05
  EXPECT_EQ(
      count(),
      R"({"v":"0.1.12","pkg":"deb","os":"linux","arch":"x86_64","d":true,"w":false,"m":true,"first":false,"iw":"2026-01"})");
  EXPECT_EQ(setting("stats_last_day"), "2026-02-01");
  EXPECT_EQ(setting("stats_last_week"), "2026-W05");
  EXPECT_EQ(setting("stats_last_month"), "2026-02");
}

TEST_F(UsageCountTest, AnOldWeekStampIsSentAsItsMonthAndARefusalStoresNothing) {
  ASSERT_TRUE(db::write_setting(*state_->db.lock(), "stats_install_week", "2025-W01"));
  peer_->route("/refuse", {{"status", 500}});
  // Status 500 leaves the settings as they were. The day therefore still counts as uncounted, and
  // the next try sends the same body; only its success replaces the week stamp with the month.
  auto refused = count("/refuse");
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("first":false,"iw":"2024-12")"), std::string::npos) << *refused;
  EXPECT_EQ(setting("stats_last_day"), std::nullopt);
  EXPECT_EQ(setting("stats_install_week"), "2025-W01");

  EXPECT_EQ(count(), refused) << "the same marks again";
  EXPECT_EQ(setting("stats_install_week"), "2024-12");

  // Week 60 has no month, so the stamp is sent as it stands. The clock moves on by a day because
  // today has been counted.
  ASSERT_TRUE(db::write_setting(*state_->db.lock(), "stats_install_week", "2025-W60"));
  now_ += 86400;
  EXPECT_NE(count()->find(R"("iw":"2025-W60")"), std::string::npos);
}

TEST_F(UsageCountTest, OnlyExactConsentCounts) {
  EXPECT_TRUE(stats_enabled(*state_->db.lock()));
  {
    // Setting the variable is enough to turn counting off, even with an empty value.
    testing::ScopedEnv off("LARKPOST_NO_STATS", "");
    EXPECT_FALSE(stats_enabled(*state_->db.lock()));
  }
  for (auto [usage, onboarded] : {std::pair{"On", "yes"}, {"on", "Yes"}, {"off", "yes"}}) {
    consent(usage, onboarded);
    EXPECT_FALSE(stats_enabled(*state_->db.lock())) << usage << " " << onboarded;
  }
  consent("on", "yes");
  // A missing row counts as no consent, just like a wrong value.
  ASSERT_TRUE(state_->db.lock()->execute("DELETE FROM settings WHERE key = 'onboarded'"));
  EXPECT_FALSE(stats_enabled(*state_->db.lock()));
}

TEST_F(UsageCountTest, TheScheduleTriesAfterItsRandomDelayThenHourly) {
  UsageSchedule schedule([] { return uint16_t{45}; });  // 45 % 20 = 5: the first try at +15 s
  const int64_t start = now_;
  // This first call starts the clock: the first try falls 10 seconds plus the random number modulo
  // 20 later, so 10 to 29 seconds.
  EXPECT_FALSE(schedule.due(*state_, start, options()));
  EXPECT_FALSE(schedule.due(*state_, start + 14, options()));
  EXPECT_TRUE(schedule.due(*state_, start + 15, options()));
  EXPECT_FALSE(schedule.due(*state_, start + 15 + kUsagePeriod - 1, options()));
  // Without consent the slot at start + 15 + kUsagePeriod passes unused but still moves the next
  // one on by a full period. Consent given right after it has to wait for that.
  consent("off", "yes");
  EXPECT_FALSE(schedule.due(*state_, start + 15 + kUsagePeriod, options()));
  consent("on", "yes");
  EXPECT_FALSE(schedule.due(*state_, start + 15 + 2 * kUsagePeriod - 1, options())) << "hourly, whatever happened";
  EXPECT_TRUE(schedule.due(*state_, start + 15 + 2 * kUsagePeriod, options()));
}

}  // namespace
}  // namespace larkpost::stats
