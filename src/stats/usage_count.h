#pragma once
// The daily usage count: at most one small POST a UTC day, only with the user's consent, carrying
// no identifier of the installation, the user or the machine.
#include "app/app.h"
#include "db/connection.h"
#include "app/build_settings.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace larkpost::stats {

struct StatsPing {
  std::string v;
  std::string pkg;
  std::string os;
  std::string arch = "x86_64";
  bool d = true;
  bool w = false;
  bool m = false;
  bool first = false;
  std::string iw;
};

std::string to_json_text(const StatsPing& ping);

// UTC stamps of a Unix time: "2026-02-01", "2026-W05", "2026-02".
std::string day_stamp(int64_t unix_seconds);
std::string week_stamp(int64_t unix_seconds);
std::string month_stamp(int64_t unix_seconds);
// The month stamp of the Monday of an ISO week written "2025-W01"; nothing for any other text or a
// week that does not exist.
std::optional<std::string> week_to_month(std::string_view stamp);

struct UsageCountOptions {
  std::string endpoint{usage_count_address()};
  std::string version{built_version()};
  std::string package_kind{platform_package().kind};
  std::string system{platform_package().system};
  std::string extra_authority_pem{};  // a test's certificate authority
  std::function<int64_t()> now{};     // Unix seconds; the system clock when empty
};

// Consent: `usage_stats` exactly "on", `onboarded` exactly "yes", and LARKPOST_NO_STATS unset.
bool stats_enabled(db::Connection& conn);

// The count for `now`, or nothing when today was counted already.
Result<std::optional<StatsPing>> build_stats_ping(db::Connection& conn, int64_t now, const UsageCountOptions& options);

// After a successful send: the day, week and month of `now`, and the install month.
Status record_stats_ping(db::Connection& conn, const StatsPing& ping, int64_t now);

// POSTs the count and records it when the endpoint accepted it.
asio::awaitable<Status> send_stats_ping(App& app, UsageCountOptions options, StatsPing ping);

inline constexpr int64_t kUsagePeriod = 3600;

// When the next attempt is due: 10 to 29 s after the first tick, then hourly whatever happened.
class UsageSchedule {
 public:
  explicit UsageSchedule(std::function<uint16_t()> random = {}) : random_(std::move(random)) {}
  // The count to send at `now`, or nothing (not due, not allowed, counted today, or unreadable).
  std::optional<StatsPing> due(AppState& state, int64_t now, const UsageCountOptions& options);

 private:
  std::function<uint16_t()> random_;
  int64_t next_ = 0;
};

// Once per tick: starts the send as a task of its own when a count is due; every failure is dropped.
void schedule_stats_ping(App& app, UsageSchedule& schedule, const UsageCountOptions& options, int64_t now);

}  // namespace larkpost::stats
