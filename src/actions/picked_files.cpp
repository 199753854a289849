#include "actions/picked_files.h"

namespace larkpost::actions {

Result<bool> is_picked_file(db::Connection& conn, std::string_view path) {
  return conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM picked_files WHERE path = ?1)", [](const db::Row& r) { return r.boolean(0); },
      path);
}

Status forget_old_picked_files(db::Connection& conn, int64_t now) {
  LP_TRY(conn.execute(
      "DELETE FROM picked_files WHERE picked_at < ?1 "
      "AND NOT EXISTS (SELECT 1 FROM drafts WHERE instr(drafts.content, json_quote(picked_files.path)) > 0)",
      now - 604800));
  return {};
}

}  // namespace larkpost::actions
