/*
 * Runs update checks against a local HTTPS peer and watches three effects: the returned status,
 * the update kept in `latest_update`, and the events sent to the desktop. Checks go either through
 * the registered commands or straight to run_update_check, and both work on the same application
 * state. The peer lives for the whole suite, so its request log carries over between tests and is
 * compared by difference or by its last entry. The schedule tests pass in their own clock values,
 * so they don't wait.
 */
#include "updates/check.h"

#include "db/settings.h"
#include "https_peer.h"
#include "support/command_harness.h"
#include "updates/commands.h"

#include <gtest/gtest.h>

namespace larkpost::updates {
namespace {

using testing::HttpsPeer;

class UpdateCheckTest : public testing::CommandHarness {
 protected:
  static void SetUpTestSuite() { peer_ = new HttpsPeer(); }
  static void TearDownTestSuite() { delete peer_; }

  UpdateCheckOptions options(const std::string& path = "/manifest.json") {
    return UpdateCheckOptions{peer_->url(path), "0.1.12", "appimage", peer_->ca_pem()};
  }
  Result<std::optional<UpdateStatus>> check(UpdateCheckOptions o) {
    return testing::run_task(runtime_, run_update_check(app_, std::move(o)));
  }
  std::optional<nlohmann::ordered_json> latest() {
    // Copies the value out under the lock, so a test can compare it with a later state.
    return state_->latest_update.with([](auto& l) { return l; });
  }
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (auto& [event, payload] : desktop_.events)
      if (event == "update-available") out.push_back(payload);
    return out;
  }

  static inline HttpsPeer* peer_ = nullptr;
};

TEST_F(UpdateCheckTest, ANewerReleaseIsKeptAndAnnouncedAndTheSameVersionWithdrawsIt) {
  peer_->route("/manifest.json", {{"status", 200}, {"body", R"({"version":"v0.1.13","notes":"Faster sync."})"}});
  register_commands(app_.commands(), InstallOptions{options()});
  EXPECT_EQ(call("update_status"), testing::resolved("null"));
  // The leading "v" of the manifest's version is gone here, and the package kind "appimage" gives
  // "install".
  const std::string status = R"({"version":"0.1.13","notes":"Faster sync.","how":"install","package":"appimage"})";
  EXPECT_EQ(call("check_update"), testing::resolved(status));
  EXPECT_EQ(call("update_status"), testing::resolved(status));

  peer_->route("/manifest.json", {{"status", 200}, {"body", R"({"version":"0.1.12"})"}});
  auto same = check(options());
  ASSERT_TRUE(same) << same.error();
  // Success with an empty optional means there is nothing newer, as distinct from a failed check.
  EXPECT_FALSE(*same);
  EXPECT_FALSE(latest());
  // The "null" payload is the withdrawal: the second check found the running version, 0.1.12, and
  // cleared the kept 0.1.13.
  EXPECT_EQ(announced(), (std::vector<std::string>{status, "null"}));

  const auto request = peer_->requests().back();
  EXPECT_EQ(request["method"], "GET");
  EXPECT_EQ(request["path"], "/manifest.json");
  EXPECT_EQ(request["headers"]["User-Agent"], "Larkpost");
}

TEST_F(UpdateCheckTest, FailuresLeaveTheKnownUpdateAndAnnounceNothing) {
  peer_->route("/manifest.json", {{"status", 200}, {"body", R"({"version":"0.2.0"})"}});
  // An update has to be known first; otherwise the comparison with `before` would hold for an
  // empty state too.
  ASSERT_TRUE(check(options()));
  const auto before = latest();
  const size_t events = desktop_.events.size();

  std::string exact = R"({"version":"0.3.0"})";
  // Trailing spaces are valid JSON whitespace, so this body still parses at exactly kManifestLimit
  // bytes, while "/over" is one byte longer.
  exact.resize(kManifestLimit, ' ');
  peer_->route("/exact", {{"status", 200}, {"body", exact}});
  peer_->route("/over", {{"status", 200}, {"body", exact + " "}});
  // The target is a good manifest, so following the redirect would succeed; the expected 301 error
  // shows that it is not followed.
  peer_->route("/moved", {{"status", 301}, {"headers", {{"Location", peer_->url("/manifest.json")}}}});
  peer_->route("/teapot", {{"status", 499}});
  const std::pair<const char*, const char*> failures[] = {
      {"/over", "The update check returned too much."},
      {"/moved", "The update check answered 301 Moved Permanently."},
      {"/missing", "The update check answered 404 Not Found."},
      {"/teapot", "The update check answered 499 <unknown status code>."},
  };
  for (const auto& [path, text] : failures) {
    auto failed = check(options(path));
    ASSERT_FALSE(failed) << path;
    EXPECT_EQ(failed.error(), text);
  }
  auto unreachable = options();
  unreachable.manifest_url = "https://localhost:1/manifest.json";
  auto refused = check(unreachable);
  ASSERT_FALSE(refused);
  // Just the start is compared, which leaves the underlying connection error free to vary.
  EXPECT_TRUE(refused.error().starts_with("error sending request for url (https://localhost:1/manifest.json)"))
      << refused.error();
  EXPECT_EQ(latest(), before);
  EXPECT_EQ(desktop_.events.size(), events);

  // Comes after the comparisons above because a successful check changes the kept update.
  auto read = check(options("/exact"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)->version, "0.3.0");
}

TEST_F(UpdateCheckTest, WithoutAnAddressNothingIsRequested) {
  const size_t requests = peer_->requests().size();
  register_commands(app_.commands(), InstallOptions{UpdateCheckOptions{"", "0.1.12", "appimage", ""}});
  EXPECT_EQ(call("check_update"), testing::rejected(std::string(kNoUpdateAddress)));
  EXPECT_EQ(call("update_status"), testing::resolved("null"));
  UpdateSchedule schedule;
  schedule_update_check(app_, schedule, UpdateCheckOptions{"", "0.1.12", "appimage", ""}, 1'000'000);
  // The second call is 1,000,000 later, far past the first wait of 45, yet an empty address must
  // still cause no request.
  schedule_update_check(app_, schedule, UpdateCheckOptions{"", "0.1.12", "appimage", ""}, 2'000'000);
  EXPECT_EQ(peer_->requests().size(), requests);
}

TEST_F(UpdateCheckTest, TheScheduleWaitsThenChecksEverySixHoursAndRereadsOffHourly) {
  UpdateSchedule schedule;
  const int64_t start = 1'800'000'000;
  // The first call only starts the wait: with `start` at 1,800,000,000 the first check is due at
  // 1,800,000,045.
  EXPECT_FALSE(schedule.due(*state_, start));
  EXPECT_FALSE(schedule.due(*state_, start + 44));
  EXPECT_TRUE(schedule.due(*state_, start + 45));
  // The period counts from the check that came due at start + 45, not from `start`.
  EXPECT_FALSE(schedule.due(*state_, start + 45 + kCheckPeriod - 1));
  EXPECT_TRUE(schedule.due(*state_, start + 45 + kCheckPeriod));

  // Neither value switches checks off; the lower-case "off" used below does.
  for (const char* on : {"Off", "false"}) {
    ASSERT_TRUE(db::write_setting(*state_->db.lock(), "update_check", on));
    UpdateSchedule fresh;
    EXPECT_FALSE(fresh.due(*state_, start));
    EXPECT_TRUE(fresh.due(*state_, start + 45)) << on;
  }

  ASSERT_TRUE(db::write_setting(*state_->db.lock(), "update_check", "off"));
  UpdateSchedule off;
  EXPECT_FALSE(off.due(*state_, start));
  EXPECT_FALSE(off.due(*state_, start + 45));
  ASSERT_TRUE(db::write_setting(*state_->db.lock(), "update_check", "on"));
  // The "off" read at start + 45 holds for kOffRecheckPeriod, so switching back on goes unnoticed
  // until that has passed.
  EXPECT_FALSE(off.due(*state_, start + 45 + kOffRecheckPeriod - 1));
  EXPECT_TRUE(off.due(*state_, start + 45 + kOffRecheckPeriod));
}

}  // namespace
}  // namespace larkpost::updates
