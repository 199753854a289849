/*
 * Seeds the usage_stats setting behind the usage_choice_kept marker, which is written last, so a
 * failed step leaves the decision to be made again on the next call.
 */
#include "stats/usage_choice.h"

#include "accounts/accounts.h"
#include "db/settings.h"

namespace larkpost::stats {

Status init_usage_stats_choice(db::Connection& conn) {
  LP_ASSIGN(auto kept, db::read_setting(conn, "usage_choice_kept"));
  if (kept) return {};
  auto onboarded = db::read_setting(conn, "onboarded");
  bool has_used = onboarded && *onboarded && **onboarded == "yes";
  if (!has_used) {
    LP_ASSIGN(auto accounts, accounts::query_accounts(conn));
    has_used = !accounts.empty();
  }
  if (has_used) {
    LP_ASSIGN(auto stats, db::read_setting(conn, "usage_stats"));
    // An answer already stored, whatever it is, stays untouched.
    if (!stats) LP_TRY(db::write_setting(conn, "usage_stats", "on"));
  }
  return db::write_setting(conn, "usage_choice_kept", "yes");
}

}  // namespace larkpost::stats
