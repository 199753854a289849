#pragma once
// The update check: the manifest read over HTTPS, the outcome kept in the state and announced to
// the page, and the schedule the background ticker drives.
#include "app/app.h"
#include "app/build_settings.h"
#include "updates/manifest.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace larkpost::updates {

inline constexpr std::chrono::seconds kUpdateCheckLimit{15};
inline constexpr std::string_view kNoUpdateAddress = "This copy of Larkpost does not check for updates.";

// Where the check looks and what it compares with; the build's own settings unless a test says
// otherwise.
struct UpdateCheckOptions {
  std::string manifest_url{manifest_address()};
  std::string version{built_version()};
  std::string package_kind{platform_package().kind};
  std::string extra_authority_pem{};  // a test's certificate authority
};

// Blocking: the manifest's body, or the failure text the user reads. No request without an address.
Result<std::string> fetch_manifest(const UpdateCheckOptions& options);

// Fetches and decides; a completed check replaces the state's latest update (when set-up has
// made the state) and emits "update-available". A failed one changes nothing and emits nothing.
asio::awaitable<Result<std::optional<UpdateStatus>>> run_update_check(App& app, UpdateCheckOptions options);

inline constexpr int64_t kFirstCheckDelay = 45;
inline constexpr int64_t kCheckPeriod = 21600;
inline constexpr int64_t kOffRecheckPeriod = 3600;

// The periodic check's timing, one per ticker. The due time moves before the check starts, so a
// failed check waits the full period.
class UpdateSchedule {
 public:
  // Whether a check starts at `now` (Unix seconds); reads `update_check` when due.
  bool due(AppState& state, int64_t now);

 private:
  int64_t next_ = 0;
};

// Once per tick: starts a check of its own when one is due; its outcome and failure are dropped.
void schedule_update_check(App& app, UpdateSchedule& schedule, const UpdateCheckOptions& options, int64_t now);

}  // namespace larkpost::updates
