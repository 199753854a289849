#pragma once
// Local files the user chose in the file dialog: only these may be attached or opened from the
// composer.
#include "app/commands.h"
#include "db/connection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace larkpost::actions {

// Records a picked path, or refreshes the time it was picked.
Status record_picked_file(db::Connection& conn, const std::string& path, int64_t now);

// Whether exactly this path (byte for byte) was picked.
Result<bool> is_picked_file(db::Connection& conn, const std::string& path);

// The whole file; the operating system's description when it cannot be read. Callers check that
// the path was picked first.
Result<std::string> read_whole_file(const std::string& path);

// Forgets files picked over a week ago that no stored draft still attaches.
Status forget_old_picked_files(db::Connection& conn, int64_t now);

// Shows the open dialog for several files and records every chosen path; the empty list when the
// user cancels.
Task<std::vector<std::string>> pick_attachments(App& app, StatePtr state);

// Opens a picked file with its default program.
Status open_picked_file(App& app, AppState& state, const std::string& path);

}  // namespace larkpost::actions
