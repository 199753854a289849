/*
 * Changes marks in two layers. Functions that take a Connection run the SQL under a lock the
 * caller already holds; the command bodies take that lock, release it at the end of an inner block
 * and only then emit mail-changed. Marking folders read also queues an operation for each changed
 * folder and wakes the sync workers. In the commands, a row that is gone returns an error before
 * the event is sent.
 */
#include "store/flags.h"

#include "app/missing.h"
#include "app/sync_workers.h"
#include "ipc/json_write.h"
#include "store/pending_ops.h"

namespace larkpost::store {
namespace {

int64_t read_snoozed_account_row(const db::Row& r) { return r.int64(0); }

struct MarkReadFolder {
  int64_t id;
  int64_t account_id;
  std::string path;
};

MarkReadFolder read_mark_read_folder_row(const db::Row& r) { return {r.int64(0), r.int64(1), r.text(2)}; }

// One statement on the row of `id` under the database lock; on success the page is told to
// reload. No row changed means the row is gone: that is `missing`, not success.
template <class... A>
Status change_and_announce(App& app, AppState& state, std::string_view missing, std::string_view sql, int64_t id,
                           const A&... args) {
  {
    auto db = state.db.lock();
    // The id is bound as ?1 and the other arguments follow from ?2, so every statement passed in
    // must number its parameters that way. SQLite counts a matched row as changed even if its
    // value stays the same, so repeating a mark is not taken for a missing row.
    LP_ASSIGN(int64_t changed, db->execute(sql, id, args...));
    if (changed == 0) return gone(missing);
  }
  (void)app.emit("mail-changed", 0);
  return {};
}

}  // namespace

Status update_categories(db::Connection& conn, int64_t message_id, const std::vector<std::string>& categories) {
  // Replaces the whole list; an empty one is stored as an empty JSON array, not as NULL.
  LP_ASSIGN(int64_t changed, conn.execute("UPDATE messages SET categories = ?2 WHERE id = ?1", message_id,
                                          ipc::compact_json(nlohmann::json(categories))));
  if (changed == 0) return gone(kMessageGone);
  return {};
}

Status update_message_marks(db::Connection& conn, int64_t message_id, std::optional<bool> unread,
                            std::optional<bool> flagged) {
  // A mark not given arrives as NULL, and coalesce then keeps the column. Unlike in
  // update_categories, a message that is gone is no error here.
  LP_TRY(
      conn.execute("UPDATE messages SET unread = coalesce(?2, unread), flagged = coalesce(?3, flagged) WHERE id = ?1",
                   message_id, unread, flagged));
  return {};
}

Result<std::vector<int64_t>> wake_due_snoozes(db::Connection& conn, int64_t now) {
  // The accounts must be read first, because the update clears the column that finds them. Both
  // statements use the same time, so under the caller's lock they pick the same messages.
  LP_ASSIGN(auto accounts,
            conn.query_all("SELECT DISTINCT account_id FROM messages WHERE snoozed_until IS NOT NULL AND snoozed_until "
                           "<= ?1",
                           read_snoozed_account_row, now));
  LP_TRY(
      conn.execute("UPDATE messages SET snoozed_until = NULL, unread = 1 WHERE snoozed_until IS NOT NULL AND "
                   "snoozed_until <= ?1",
                   now));
  return accounts;
}

Result<std::vector<int64_t>> mark_folders_read(db::Connection& conn, int64_t folder_id) {
  LP_ASSIGN(auto folders, conn.query_all("SELECT id, account_id, path FROM folders WHERE (?1 < 0 AND role = 'inbox') "
                                         "OR id = ?1",
                                         read_mark_read_folder_row, folder_id));
  // A negative id stands for every inbox, of which there may be none; any other id names one folder.
  if (folder_id >= 0 && folders.empty()) return gone(kFolderGone);
  std::vector<int64_t> accounts;
  for (const auto& folder : folders) {
    // The test on unread makes the count that of messages that really turned read. Without it, a
    // folder with nothing unread would still queue an operation.
    LP_ASSIGN(int64_t changed, conn.execute("UPDATE messages SET unread = 0 WHERE unread = 1 AND id IN (SELECT "
                                            "message_id FROM message_folders WHERE folder_id = ?1)",
                                            folder.id));
    if (changed == 0) continue;
    LP_TRY(queue_pending_op(conn, folder.account_id, MarkReadOp{folder.path}, 0));
    accounts.push_back(folder.account_id);
  }
  return accounts;
}

Status set_favorite(App& app, AppState& state, int64_t folder_id, bool favorite) {
  return change_and_announce(app, state, kFolderGone, "UPDATE folders SET favorite = ?2 WHERE id = ?1", folder_id,
                             favorite);
}

Status set_categories(App& app, AppState& state, int64_t message_id, const std::vector<std::string>& categories) {
  {
    auto db = state.db.lock();
    LP_TRY(update_categories(*db, message_id, categories));
  }
  (void)app.emit("mail-changed", 0);
  return {};
}

Status snooze(App& app, AppState& state, int64_t message_id, std::optional<int64_t> until) {
  // An empty time writes NULL, which wake_due_snoozes passes over, so a snooze ended by hand does
  // not turn the message unread.
  return change_and_announce(app, state, kMessageGone, "UPDATE messages SET snoozed_until = ?2 WHERE id = ?1",
                             message_id, until);
}

Status mark_folder_read(App& app, AppState& state, int64_t folder_id) {
  std::vector<int64_t> accounts;
  {
    auto db = state.db.lock();
    LP_ASSIGN(accounts, mark_folders_read(*db, folder_id));
  }
  // Comes after the operations are queued and the lock is released, so a woken worker can find
  // them and take the lock.
  for (int64_t account_id : accounts) wake_sync_worker(state, account_id);
  (void)app.emit("mail-changed", 0);
  return {};
}

}  // namespace larkpost::store
