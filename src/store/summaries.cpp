#include "store/summaries.h"

#include <cstdint>

namespace larkpost::store {

namespace {

// The messages (m) that are the server copies of local drafts (d): from the few drafts to their
// messages, never the other way round.
constexpr const char* kDraftCopies =
    "drafts d CROSS JOIN messages m INDEXED BY messages_by_message_id ON m.message_id = d.message_id AND "
    "m.account_id = d.account_id";

// -1 selects every placement in an inbox; any other negative id selects nothing.
std::string folder_condition(int64_t folder_id) {
  return folder_id == kAllInboxes ? "f.role = 'inbox' AND ?1 < 0" : "mf.folder_id = ?1";
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// The columns of one row, each read only when it holds the type its field needs.
class TypedColumns {
 public:
  explicit TypedColumns(const db::Statement& stmt) : stmt_(stmt.raw()), row_(stmt.row()) {}

  Result<int64_t> integer(int i) const {
    LP_TRY(expect(i, SQLITE_INTEGER));
    return row_.int64(i);
  }
  Result<bool> boolean(int i) const {
    LP_ASSIGN(int64_t value, integer(i));
    return value != 0;
  }
  Result<std::string> text(int i) const {
    LP_TRY(expect(i, SQLITE_TEXT));
    return row_.text(i);
  }
  Result<std::optional<int64_t>> optional_integer(int i) const {
    if (row_.is_null(i)) return std::optional<int64_t>{};
    LP_ASSIGN(int64_t value, integer(i));
    return std::optional<int64_t>(value);
  }
  Result<std::optional<std::string>> optional_text(int i) const {
    if (row_.is_null(i)) return std::optional<std::string>{};
    LP_ASSIGN(std::string value, text(i));
    return std::optional<std::string>(std::move(value));
  }

 private:
  Status expect(int i, int type) const {
    const int found = sqlite3_column_type(stmt_, i);
    if (found == type) return {};
    const char* name = sqlite3_column_name(stmt_, i);
    return error(std::string("Invalid column type ") + type_name(found) + " at index: " + std::to_string(i) +
                 ", name: " + (name ? name : ""));
  }

  sqlite3_stmt* stmt_;
  db::Row row_;
};

}  // namespace

Result<ipc::MessageSummary> read_message_summary_row(const db::Statement& row) {
  const TypedColumns c(row);
  ipc::MessageSummary m;
  LP_ASSIGN(m.id, c.integer(0));
  LP_ASSIGN(m.account_id, c.integer(1));
  LP_ASSIGN(m.folder_id, c.integer(2));
  LP_ASSIGN(m.folder_name, c.text(3));
  LP_ASSIGN(m.account_address, c.text(4));
  LP_ASSIGN(m.from_name, c.text(5));
  LP_ASSIGN(m.from_address, c.text(6));
  LP_ASSIGN(m.to, c.text(7));
  LP_ASSIGN(m.subject, c.text(8));
  LP_ASSIGN(m.preview, c.text(9));
  LP_ASSIGN(m.date, c.integer(10));
  LP_ASSIGN(m.unread, c.boolean(11));
  LP_ASSIGN(m.flagged, c.boolean(12));
  LP_ASSIGN(m.pinned, c.boolean(13));
  LP_ASSIGN(m.focused, c.boolean(14));
  LP_ASSIGN(m.has_attachment, c.boolean(15));
  LP_ASSIGN(std::string categories, c.text(16));
  m.categories = ipc::parse_categories(categories);
  LP_ASSIGN(m.snoozed_until, c.optional_integer(17));
  LP_ASSIGN(m.auth, c.optional_text(18));
  return m;
}

Result<std::vector<ipc::MessageSummary>> collect_message_summaries(db::Statement& stmt) {
  std::vector<ipc::MessageSummary> out;
  for (;;) {
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return out;
    LP_ASSIGN(auto summary, read_message_summary_row(stmt));
    out.push_back(std::move(summary));
  }
}

std::string message_page_statement(PageIndex index, size_t folders, bool hiding) {
  // Each folder's placements come newest first from a date index, and several folders are merged
  // in that order, so the rows skipped by the offset are counted off index entries without reading
  // their messages and nothing is sorted. Every other clause is answered from a small set made
  // once per statement (the mail snoozed past now, the server copies of local drafts) or from a
  // small index; when the folders hold none of that mail, its clauses are left out, so a deep page
  // skips on the index alone.
  std::string sql;
  for (size_t i = 0; i < folders; ++i) {
    if (i) sql += " UNION ALL ";
    sql += "SELECT mf.message_id, mf.date, mf.folder_id FROM ";
    switch (index) {
      case PageIndex::kPlacements: sql += "message_folders mf INDEXED BY message_folders_by_date"; break;
      case PageIndex::kFocused: sql += "folder_page_order mf INDEXED BY folder_page_order_focused"; break;
      case PageIndex::kFlagged: sql += "folder_page_order mf INDEXED BY folder_page_order_flagged"; break;
    }
    sql += " WHERE mf.folder_id = ?" + std::to_string(6 + i);
    if (index == PageIndex::kFlagged) sql += " AND mf.flagged = 1 AND (?1 IS NULL OR mf.focused = ?1)";
    if (index == PageIndex::kFocused) sql += " AND mf.focused = ?1";
    if (hiding)
      sql +=
          " AND mf.message_id NOT IN (SELECT id FROM messages WHERE snoozed_until > ?4) AND mf.message_id NOT IN "
          "(SELECT m.id FROM " +
          std::string(kDraftCopies) + ")";
    sql +=
        " AND (?5 IS NULL"
        " OR (?5 = 'unread' AND EXISTS (SELECT 1 FROM messages INDEXED BY messages_unread WHERE id = mf.message_id "
        "AND unread = 1))"
        " OR (?5 = 'flagged' AND EXISTS (SELECT 1 FROM messages INDEXED BY messages_flagged WHERE id = mf.message_id "
        "AND flagged = 1)))";
  }
  return sql + " ORDER BY 2 DESC, 1 DESC, 3 LIMIT ?2 OFFSET ?3";
}

namespace {

struct Placement {
  int64_t message_id, folder_id;
};

// Whether a page over `folders` must leave out some of their mail: snoozed past `now`, or the
// server copy of a local draft. There is seldom any, so the question costs a few index reads.
Result<bool> folders_hide_mail(db::Connection& conn, const std::vector<int64_t>& folders, int64_t now) {
  // Each hidden message first, then its placement in the folders: never the folders' every
  // placement.
  std::string in_folders = "mf.folder_id IN (";
  for (size_t i = 0; i < folders.size(); ++i) in_folders += (i ? ", ?" : "?") + std::to_string(2 + i);
  in_folders += ")";
  const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM messages h INDEXED BY messages_snoozed CROSS JOIN message_folders mf ON "
      "mf.message_id = h.id WHERE h.snoozed_until > ?1 AND " +
      in_folders + ") OR EXISTS (SELECT 1 FROM " + kDraftCopies +
      " CROSS JOIN message_folders mf ON mf.message_id = m.id WHERE " + in_folders + ")";
  LP_ASSIGN(auto stmt, conn.prepare_cached(sql));
  stmt.bind(1, now);
  for (size_t i = 0; i < folders.size(); ++i) stmt.bind(static_cast<int>(2 + i), folders[i]);
  LP_ASSIGN(bool has_row, stmt.step());
  const bool hiding = has_row && stmt.row().boolean(0);
  stmt.reset();
  return hiding;
}

Result<std::vector<Placement>> query_placements(db::Connection& conn, const std::vector<int64_t>& folders,
                                                std::optional<bool> focused, const std::optional<std::string>& only,
                                                uint32_t limit, uint32_t offset, int64_t now) {
  std::vector<Placement> out;
  if (folders.empty()) return out;
  const PageIndex index = only == "flagged" ? PageIndex::kFlagged
                          : focused         ? PageIndex::kFocused
                                            : PageIndex::kPlacements;
  LP_ASSIGN(bool hiding, folders_hide_mail(conn, folders, now));
  LP_ASSIGN(auto stmt, conn.prepare_cached(message_page_statement(index, folders.size(), hiding)));
  stmt.bind(1, focused);
  stmt.bind(2, limit);
  stmt.bind(3, offset);
  stmt.bind(4, now);
  stmt.bind(5, only);
  for (size_t i = 0; i < folders.size(); ++i) stmt.bind(static_cast<int>(6 + i), folders[i]);
  for (;;) {
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return out;
    out.push_back({stmt.row().int64(0), stmt.row().int64(2)});
  }
}

Result<std::vector<ipc::MessageSummary>> read_placements(db::Connection& conn, const std::vector<Placement>& page) {
  std::vector<ipc::MessageSummary> out;
  out.reserve(page.size());
  for (const Placement& p : page) {
    LP_ASSIGN(auto stmt, conn.prepare_cached(std::string(kSummaryQuery) + " WHERE mf.folder_id = ?1 AND m.id = ?2"));
    stmt.bind(1, p.folder_id);
    stmt.bind(2, p.message_id);
    LP_ASSIGN(auto rows, collect_message_summaries(stmt));
    for (auto& row : rows) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

Result<std::vector<ipc::MessageSummary>> query_message_page(db::Connection& conn, int64_t folder_id,
                                                            std::optional<bool> focused,
                                                            const std::optional<std::string>& only, uint32_t limit,
                                                            uint32_t offset, int64_t now) {
  std::vector<int64_t> folders = {folder_id};
  if (folder_id == kAllInboxes) {
    LP_ASSIGN(folders, conn.query_all("SELECT id FROM folders WHERE role = 'inbox' ORDER BY id",
                                      [](const db::Row& r) { return r.int64(0); }));
  }
  LP_ASSIGN(auto page, query_placements(conn, folders, focused, only, limit, offset, now));
  return read_placements(conn, page);
}

Result<std::vector<ipc::MessageSummary>> query_pinned_messages(db::Connection& conn, int64_t folder_id,
                                                               std::optional<bool> focused) {
  // The partial index is named so the engine can never fall back to scanning every message.
  LP_ASSIGN(auto ids, conn.query_all("SELECT id FROM messages INDEXED BY messages_pinned WHERE pinned = 1",
                                     [](const db::Row& r) { return r.int64(0); }));
  const std::string sql = std::string(kSummaryQuery) + " WHERE m.id = ?3 AND " + folder_condition(folder_id) +
                          " AND (?2 IS NULL OR m.focused = ?2)";
  std::vector<ipc::MessageSummary> out;
  for (int64_t id : ids) {
    LP_ASSIGN(auto stmt, conn.prepare_cached(sql));
    stmt.bind(1, folder_id);
    stmt.bind(2, focused);
    stmt.bind(3, id);
    LP_ASSIGN(auto rows, collect_message_summaries(stmt));
    for (auto& row : rows) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace larkpost::store
