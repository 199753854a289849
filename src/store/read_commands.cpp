/*
 * Answers the mail store's read requests. The list, search and suggestion handlers share one path:
 * take the database lock, run a single query inside a read transaction, and hand back its rows or
 * its error. The lock is a local declared before the transaction starts, so it outlives the
 * transaction. Registration ties command names to these handlers, while the message detail goes to
 * get_message with the body fetcher.
 */
#include "store/read_commands.h"

#include "app/commands.h"
#include "store/contacts.h"
#include "store/folders.h"
#include "store/search.h"
#include "store/summaries.h"
#include "store/threads.h"

#include <algorithm>
#include <chrono>

namespace larkpost::store {

namespace {

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Result<std::vector<ipc::MessageSummary>> list_messages(AppState& state, int64_t folder_id, std::optional<bool> focused,
                                                       uint32_t limit, uint32_t offset,
                                                       const std::optional<std::string>& only) {
  auto db = state.db.lock();
  // Read once the lock is held, so time spent waiting for it does not make the query's clock
  // stale.
  const int64_t now = unix_now();
  return db::in_read_transaction(*db, [&] {
    // A limit above kMaxPageSize is cut down to it without an error; a smaller one, 0 included,
    // passes unchanged.
    return query_message_page(*db, folder_id, focused, only, std::min(limit, kMaxPageSize), offset, now);
  });
}

Result<std::vector<ipc::MessageSummary>> list_pinned(AppState& state, int64_t folder_id, std::optional<bool> focused) {
  auto db = state.db.lock();
  return db::in_read_transaction(*db, [&] { return query_pinned_messages(*db, folder_id, focused); });
}

Result<std::vector<ipc::FolderInfo>> list_folders(AppState& state) {
  auto db = state.db.lock();
  return db::in_read_transaction(*db, [&] { return query_folders(*db); });
}

Result<std::vector<ipc::MessageSummary>> thread_messages(AppState& state, int64_t id) {
  auto db = state.db.lock();
  return db::in_read_transaction(*db, [&] { return query_thread(*db, id); });
}

// Filters only narrow a query: blank text answers an empty list even when filters are set. The
// current time anchors relative dates such as "past-year".
Result<std::vector<ipc::MessageSummary>> search_messages(AppState& state, const std::string& query,
                                                         const ipc::SearchFilters& filters) {
  auto db = state.db.lock();
  return db::in_read_transaction(*db,
                                 [&] { return search_local_messages(*db, query, filters, unix_now(), kSearchLimit); });
}

Result<std::vector<ipc::ContactSuggestion>> suggest_contacts(AppState& state, const std::string& typed) {
  auto db = state.db.lock();
  return db::in_read_transaction(*db, [&] { return query_contact_suggestions(*db, typed, kSuggestionLimit); });
}

}  // namespace

void register_read_commands(CommandRegistry& registry, BodyFetcher fetcher) {
  registry.add<"list_messages">(list_messages);
  registry.add<"list_pinned">(list_pinned);
  registry.add<"list_folders">(list_folders);
  registry.add<"thread_messages">(thread_messages);
  registry.add<"search_messages">(search_messages);
  registry.add<"suggest_contacts">(suggest_contacts);
  // The closure owns the fetcher and lends it to each call, so it must not be moved out there; the
  // state belongs to one call and can be.
  registry.add<"get_message">([fetcher = std::move(fetcher)](App& app, StatePtr state, int64_t id) {
    return get_message(app, std::move(state), fetcher, id);
  });
}

}  // namespace larkpost::store
