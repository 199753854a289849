/*
 * Builds, sends and records a small count whose lasting state is four settings: the stamps of the
 * last day, week and month, and the install week. On a tick, UsageSchedule::due checks the time
 * and the consent and builds the ping under the database lock. The POST then runs as a blocking
 * job without that lock. The stamps are written only after a 2xx reply, so a failed send leaves
 * the count due for a later attempt.
 */
#include "stats/usage_count.h"

#include "db/settings.h"
#include "net/https.h"

#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace larkpost::stats {

namespace {

using namespace std::chrono;

sys_days day_of(int64_t unix_seconds) { return floor<days>(sys_seconds(seconds(unix_seconds))); }

std::string format_date(const year_month_day& date, bool with_day) {
  char text[32];
  if (with_day)
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  else
    std::snprintf(text, sizeof text, "%04d-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()));
  return text;
}

sys_days monday_of_week_one(year y) {
  // 4 January always lies in ISO week 1. In 2026 it is a Sunday (7), so six days back gives Monday
  // 2025-12-29.
  const sys_days jan4 = sys_days(y / January / 4);
  return jan4 - days(weekday(jan4).iso_encoding() - 1);
}

// An optional sign ("+", or "-" where `signed_ok`), then digits only.
template <class T>
bool read_number(std::string_view text, T& out, bool signed_ok) {
  const bool negative = signed_ok && text.starts_with('-');
  if (text.starts_with('+') || negative) text.remove_prefix(1);
  // from_chars takes a minus sign of its own for signed types, so this check must come first to
  // refuse text such as "+-5".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (negative) out = -out;
  return true;
}

int64_t system_now() { return duration_cast<seconds>(system_clock::now().time_since_epoch()).count(); }

uint16_t system_random() {
  uint16_t r = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
  return r;
}

}  // namespace

std::string to_json_text(const StatsPing& p) {
  nlohmann::ordered_json json{{"v", p.v}, {"pkg", p.pkg}, {"os", p.os},       {"arch", p.arch}, {"d", p.d},
                              {"w", p.w}, {"m", p.m},     {"first", p.first}, {"iw", p.iw}};
  return json.dump();
}

std::string day_stamp(int64_t unix_seconds) { return format_date(year_month_day(day_of(unix_seconds)), true); }
std::string month_stamp(int64_t unix_seconds) { return format_date(year_month_day(day_of(unix_seconds)), false); }

std::string week_stamp(int64_t unix_seconds) {
  const sys_days day = day_of(unix_seconds);
  // An ISO week belongs to the year of its Thursday. 2027-01-01 is a Friday (5), so its Thursday
  // is 2026-12-31, and 364 / 7 + 1 gives 2026-W53.
  const sys_days thursday = day + days(4 - static_cast<int>(weekday(day).iso_encoding()));
  const year iso_year = year_month_day(thursday).year();
  const int week = static_cast<int>((thursday - sys_days(iso_year / January / 1)).count() / 7 + 1);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-W%02d", static_cast<int>(iso_year), week);
  return text;
}

std::optional<std::string> week_to_month(std::string_view stamp) {
  const size_t split = stamp.find("-W");
  if (split == std::string_view::npos) return std::nullopt;
  int32_t year_number = 0;
  uint64_t week = 0;
  if (!read_number(stamp.substr(0, split), year_number, true) || !read_number(stamp.substr(split + 2), week, false))
    return std::nullopt;
  // The bounds keep both y + 1 and a Monday that falls in the year before within the range of
  // std::chrono::year. Week 0 must go because week - 1 is unsigned and would wrap.
  if (year_number < -32766 || year_number > 32766 || week < 1) return std::nullopt;
  const year y{year_number};
  // Two week-one Mondays lie 364 or 371 days apart, which makes 52 or 53 weeks: 2025-W53 is
  // refused, 2026-W53 passes.
  const auto weeks_in_year = (monday_of_week_one(y + years(1)) - monday_of_week_one(y)).count() / 7;
  if (week > static_cast<uint64_t>(weeks_in_year)) return std::nullopt;
  const sys_days monday = monday_of_week_one(y) + days(7 * (week - 1));
  return format_date(year_month_day(monday), false);
}

bool stats_enabled(db::Connection& conn) {
  if (std::getenv("LARKPOST_NO_STATS")) return false;
  // A failed read counts as no consent, just as a missing value does.
  auto is = [&](const char* key, std::string_view want) {
    auto value = db::read_setting(conn, key);
    return value && *value && **value == want;
  };
  return is("usage_stats", "on") && is("onboarded", "yes");
}

Result<std::optional<StatsPing>> build_stats_ping(db::Connection& conn, int64_t now, const UsageCountOptions& options) {
  LP_ASSIGN(auto last_day, db::read_setting(conn, "stats_last_day"));
  if (last_day && *last_day == day_stamp(now)) return std::optional<StatsPing>();
  StatsPing ping;
  LP_ASSIGN(auto install, db::read_setting(conn, "stats_install_week"));
  ping.first = !install;
  // record_stats_ping writes iw back into stats_install_week, so later reads find a month such as
  // "2026-02". week_to_month refuses that text and it passes through unchanged, while a stored
  // "2025-W01" becomes "2024-12".
  if (!install) ping.iw = month_stamp(now);
  else ping.iw = week_to_month(*install).value_or(*install);
  ping.v = options.version;
  ping.pkg = options.package_kind;
  ping.os = options.system;
  LP_ASSIGN(auto last_week, db::read_setting(conn, "stats_last_week"));
  ping.w = !last_week || *last_week != week_stamp(now);
  LP_ASSIGN(auto last_month, db::read_setting(conn, "stats_last_month"));
  ping.m = !last_month || *last_month != month_stamp(now);
  return std::optional(std::move(ping));
}

Status record_stats_ping(db::Connection& conn, const StatsPing& ping, int64_t now) {
  LP_TRY(db::write_setting(conn, "stats_last_day", day_stamp(now)));
  LP_TRY(db::write_setting(conn, "stats_last_week", week_stamp(now)));
  LP_TRY(db::write_setting(conn, "stats_last_month", month_stamp(now)));
  return db::write_setting(conn, "stats_install_week", ping.iw);
}

asio::awaitable<Status> send_stats_ping(App& app, UsageCountOptions options, StatsPing ping) {
  if (options.endpoint.empty()) co_return Status{};
  auto post = [options, body = to_json_text(ping)]() -> Status {
    net::HttpsOptions https;
    https.time_limit = seconds(15);
    https.follow_redirects = true;
    https.keep_body = false;
    https.extra_authority_pem = options.extra_authority_pem;
    LP_ASSIGN(auto reply,
              net::https_request(https, net::HttpsRequest{"POST", options.endpoint, "application/json", body}));
    if (reply.status < 200 || reply.status > 299)
      return error("The usage counter answered " + net::status_text(reply.status) + ".");
    return {};
  };
  LP_CO_TRY(co_await app.runtime().run_blocking(std::move(post)));
  auto state = app.state();
  if (!state) co_return Status{};
  // The clock is read again after the send, so a count that finishes past midnight UTC is stamped
  // with the new day.
  const int64_t now = options.now ? options.now() : system_now();
  auto db = state->db.lock();
  co_return record_stats_ping(*db, ping, now);
}

std::optional<StatsPing> UsageSchedule::due(AppState& state, int64_t now, const UsageCountOptions& options) {
  // Zero means not yet scheduled. The first call only sets the time: a random 25 gives 10 + 25 %
  // 20 = 15 seconds from now.
  if (next_ == 0) next_ = now + 10 + (random_ ? random_() : system_random()) % 20;
  if (now < next_) return std::nullopt;
  // Set before the consent check and the build, so that their early returns also wait the full
  // period.
  next_ = now + kUsagePeriod;
  auto db = state.db.lock();
  if (!stats_enabled(*db)) return std::nullopt;
  auto ping = build_stats_ping(*db, now, options);
  return ping ? std::move(*ping) : std::nullopt;
}

void schedule_stats_ping(App& app, UsageSchedule& schedule, const UsageCountOptions& options, int64_t now) {
  if (options.endpoint.empty()) return;
  auto state = app.state();
  if (!state) return;
  auto ping = schedule.due(*state, now, options);
  if (!ping) return;
  // The lambda captures nothing because its closure is gone before the coroutine ends; parameters
  // are kept in the coroutine's own frame. Only app is a reference, so it must outlive the task.
  app.runtime().spawn([](App& app, UsageCountOptions options, StatsPing ping) -> asio::awaitable<void> {
    (void)co_await send_stats_ping(app, std::move(options), std::move(ping));
  }(app, options, std::move(*ping)));
}

}  // namespace larkpost::stats
