#pragma once
#include "db/connection.h"

#include <cstdint>
#include <string_view>

namespace larkpost::actions {

// Whether the attachment picker recorded exactly this path (case and all); only such files may be
// attached to outgoing mail.
Result<bool> is_picked_file(db::Connection& conn, std::string_view path);

// Forgets files picked over a week ago that no stored draft still attaches.
Status forget_old_picked_files(db::Connection& conn, int64_t now);

}  // namespace larkpost::actions
