#include "store/threads.h"

#include "store/summaries.h"

#include <algorithm>

namespace larkpost::store {

Result<std::vector<ipc::MessageSummary>> query_thread(db::Connection& conn, int64_t message_id) {
  const std::string sql =
      std::string(kSummaryQuery) +
      " WHERE (m.id = ?1 OR f.role NOT IN ('trash', 'junk', 'drafts'))\n"
      "AND (m.account_id, m.thread_key) = (SELECT account_id, thread_key FROM messages WHERE id = ?1 AND thread_key "
      "IS NOT NULL)\n"
      // "+m.date" keeps the date index out of the plan: ordering by it would walk the account's
      // whole mailbox, while the thread-key index finds the few messages of the conversation.
      "ORDER BY +m.date, m.id";
  LP_ASSIGN(auto stmt, conn.prepare_cached(sql));
  stmt.bind(1, message_id);
  LP_ASSIGN(auto rows, collect_message_summaries(stmt));

  std::vector<ipc::MessageSummary> thread;
  for (auto& row : rows) {
    auto same = std::find_if(thread.begin(), thread.end(), [&](const ipc::MessageSummary& kept) {
      return kept.date == row.date && kept.from_address == row.from_address && kept.subject == row.subject;
    });
    if (same == thread.end()) thread.push_back(std::move(row));
    else if (row.id == message_id) *same = std::move(row);
  }
  return thread;
}

}  // namespace larkpost::store
