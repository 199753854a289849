#include "store/folders.h"

namespace larkpost::store {

ipc::FolderInfo read_folder_row(const db::Row& row) {
  return ipc::FolderInfo{row.int64(0), row.int64(1), row.text(2), row.text(3), row.boolean(4), row.int64(5)};
}

Result<std::vector<ipc::FolderInfo>> query_folders(db::Connection& conn) {
  // A message counts once per folder however many placements it has; snoozed, unfocused and
  // draft-copy messages count too, as the count is of the folder's content. The unread messages
  // are counted in one pass from their own small index, each looking up its placements: never a
  // pass over the unread (or every placement) per folder. A message has at most one placement per
  // folder, so counting placements counts messages.
  LP_ASSIGN(auto stmt,
            conn.prepare_cached(
                "SELECT f.id, f.account_id, f.name, f.role, f.favorite, coalesce(u.unread, 0)\n"
                "FROM folders f JOIN accounts a ON a.id = f.account_id\n"
                "LEFT JOIN (SELECT mf.folder_id, count(*) AS unread FROM messages m INDEXED BY messages_unread\n"
                "CROSS JOIN message_folders mf ON mf.message_id = m.id WHERE m.unread = 1 GROUP BY mf.folder_id) u\n"
                "ON u.folder_id = f.id\n"
                "ORDER BY a.position, a.id,\n"
                "CASE f.role WHEN 'inbox' THEN 0 WHEN 'drafts' THEN 1 WHEN 'sent' THEN 2 WHEN 'trash' THEN 3\n"
                "WHEN 'junk' THEN 4 WHEN 'archive' THEN 5 ELSE 6 END,\n"
                "f.name COLLATE NOCASE"));
  std::vector<ipc::FolderInfo> out;
  for (;;) {
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return out;
    out.push_back(read_folder_row(stmt.row()));
  }
}

}  // namespace larkpost::store
