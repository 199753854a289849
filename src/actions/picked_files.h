#pragma once
#include "db/connection.h"

#include <cstdint>

namespace larkpost::actions {

// Forgets files picked over a week ago that no stored draft still attaches.
Status forget_old_picked_files(db::Connection& conn, int64_t now);

}  // namespace larkpost::actions
