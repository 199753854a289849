/*
 * Fetches the update manifest, decides whether it names an update, and keeps and announces the
 * answer. The periodic path goes from schedule_update_check through UpdateSchedule::due to
 * run_update_check, which hands the blocking fetch to run_blocking and decides once it is back.
 */
#include "updates/check.h"

#include "db/settings.h"
#include "net/https.h"

namespace larkpost::updates {

Result<std::string> fetch_manifest(const UpdateCheckOptions& options) {
  if (options.manifest_url.empty()) return error(ErrorKind::Permanent, std::string(kNoUpdateAddress));
  net::HttpsOptions https;
  https.time_limit = kUpdateCheckLimit;
  https.body_limit = kManifestLimit;
  https.extra_authority_pem = options.extra_authority_pem;
  LP_ASSIGN(auto reply, net::https_request(https, net::HttpsRequest{"GET", options.manifest_url, {}, {}}));
  if (reply.status < 200 || reply.status > 299)
    return error(ErrorKind::Permanent, "The update check answered " + net::status_text(reply.status) + ".");
  if (reply.over_limit) return error(ErrorKind::Permanent, "The update check returned too much.");
  return std::move(reply.body);
}

asio::awaitable<Result<std::optional<UpdateStatus>>> run_update_check(App& app, UpdateCheckOptions options) {
  auto fetch = [options] { return fetch_manifest(options); };
  Result<std::string> body = co_await app.runtime().run_blocking(std::move(fetch));
  if (!body) co_return std::move(body).take_error();
  std::optional<UpdateStatus> status = decide_update(*body, options.version, options.package_kind);
  // Without an update the payload is null: the stored status is cleared and the event still goes
  // out.
  nlohmann::ordered_json payload = status ? to_json(*status) : nlohmann::ordered_json();
  if (auto state = app.state()) {
    state->latest_update.with([&](auto& latest) { latest = status ? std::optional(payload) : std::nullopt; });
  }
  (void)app.emit("update-available", payload);
  co_return status;
}

bool UpdateSchedule::due(AppState& state, int64_t now) {
  // Zero means not yet started: a first call at 1000 sets 1045 and answers false. At 1045 the next
  // time becomes 22645, or 4645 with the check off.
  if (next_ == 0) next_ = now + kFirstCheckDelay;
  if (now < next_) return false;
  auto setting = [&] {
    auto db = state.db.lock();
    return db::read_setting(*db, "update_check");
  }();
  // Only a setting read as "off" stops the check; a missing one or a failed read counts as on.
  const bool off = setting && *setting && **setting == "off";
  next_ = now + (off ? kOffRecheckPeriod : kCheckPeriod);
  return !off;
}

void schedule_update_check(App& app, UpdateSchedule& schedule, const UpdateCheckOptions& options, int64_t now) {
  if (options.manifest_url.empty()) return;
  auto state = app.state();
  if (!state || !schedule.due(*state, now)) return;
  // The options are passed, not captured, so the coroutine's frame holds its own copy.
  app.runtime().spawn([](App& app, UpdateCheckOptions options) -> asio::awaitable<void> {
    (void)co_await run_update_check(app, std::move(options));
  }(app, options));
}

}  // namespace larkpost::updates
