#pragma once
#include "db/connection.h"

namespace larkpost::stats {

// Decides once per database whether the daily usage count starts allowed: it does for people who
// already used the program (onboarded, or with an account) and had never been asked.
Status init_usage_stats_choice(db::Connection& conn);

}  // namespace larkpost::stats
