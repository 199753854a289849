#pragma once
// Local marks on folders and messages: favourites, categories, snoozing and marking folders read.
// Favourites, categories and snoozes never reach the server; marking a folder read queues one
// "mark-read" operation per folder that changed.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkpost::store {

// Shared operations: the caller holds the database lock.
Status update_categories(db::Connection& conn, int64_t message_id, const std::vector<std::string>& categories);
// Sets each mark that is given; the others keep their value.
Status update_message_marks(db::Connection& conn, int64_t message_id, std::optional<bool> unread,
                            std::optional<bool> flagged);
// Ends every snooze due at `now` and marks those messages unread; answers their accounts, each once.
Result<std::vector<int64_t>> wake_due_snoozes(db::Connection& conn, int64_t now);
// A negative folder id stands for the INBOX of every account. Answers one account id per folder
// that had unread mail (an account may appear more than once).
Result<std::vector<int64_t>> mark_folders_read(db::Connection& conn, int64_t folder_id);

// Command bodies.
Status set_favorite(App& app, AppState& state, int64_t folder_id, bool favorite);
Status set_categories(App& app, AppState& state, int64_t message_id, const std::vector<std::string>& categories);
// No time ends the snooze at once.
Status snooze(App& app, AppState& state, int64_t message_id, std::optional<int64_t> until);
Status mark_folder_read(App& app, AppState& state, int64_t folder_id);

}  // namespace larkpost::store
