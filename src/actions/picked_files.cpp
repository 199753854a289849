/*
 * Keeps a database table of the paths chosen in the file dialog and uses it as the permission to
 * open a local file. pick_attachments adds the paths, open_picked_file looks one up before it
 * touches the file system, and old rows are deleted unless a draft still names them. The database
 * lock is taken only around the queries, not while a dialog or another program is being started.
 */
#include "actions/picked_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace larkpost::actions {
namespace {

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Picking a path again updates its one row, which restarts the week that forget_old_picked_files
// counts.
Status record_picked_file(db::Connection& conn, const std::string& path, int64_t now) {
  LP_TRY(
      conn.execute("INSERT INTO picked_files (path, picked_at) VALUES (?1, ?2) "
                   "ON CONFLICT (path) DO UPDATE SET picked_at = excluded.picked_at",
                   path, now));
  return {};
}

Result<bool> is_picked_file(db::Connection& conn, const std::string& path) {
  LP_ASSIGN(auto found, conn.query_optional(
                            "SELECT 1 FROM picked_files WHERE path = ?1", [](const db::Row&) { return true; }, path));
  return found.has_value();
}

Result<std::string> read_whole_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return error(ErrorKind::Permanent, std::strerror(errno));
  std::string out;
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) out.append(buffer, n);
  // fread returns 0 both at the end and on an error, so only this check tells a complete file from
  // a broken read. An empty file is a success with an empty string.
  if (std::ferror(file.get())) return error(ErrorKind::Permanent, std::strerror(errno));
  return out;
}

// 604800 seconds are seven days, and a row exactly that old stays. The path is searched for as a
// quoted JSON string, so a draft holding "/a/b.txt" does not keep the row for "/a/b".
Status forget_old_picked_files(db::Connection& conn, int64_t now) {
  LP_TRY(conn.execute(
      "DELETE FROM picked_files WHERE picked_at < ?1 "
      "AND NOT EXISTS (SELECT 1 FROM drafts WHERE instr(drafts.content, json_quote(picked_files.path)) > 0)",
      now - 604800));
  return {};
}

Task<std::vector<std::string>> pick_attachments(App& app, StatePtr state) {
  auto show = [&dialog = app.desktop().file_dialog()] { return dialog.pick_files(); };
  LP_CO_ASSIGN(std::optional<std::vector<std::string>> chosen, co_await app.runtime().run_blocking(std::move(show)));
  if (!chosen) co_return std::vector<std::string>{};
  {
    auto db = state->db.lock();
    // One time for the whole selection, so files picked together also grow old together.
    const int64_t now = unix_now();
    for (const std::string& path : *chosen) LP_CO_TRY(record_picked_file(*db, path, now));
  }
  co_return std::move(*chosen);
}

Status open_picked_file(App& app, AppState& state, const std::string& path) {
  bool picked = false;
  {
    auto db = state.db.lock();
    LP_ASSIGN(picked, is_picked_file(*db, path));
  }
  if (!picked) return error(ErrorKind::Permanent, "Only files you attached can be opened.");
  struct stat info {};
  // A folder or device at the path is refused like a missing file; stat follows symbolic links, so
  // a link to a regular file passes.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return error(ErrorKind::NotFound, "That file is no longer where it was when you attached it.");
  }
  if (auto opened = app.desktop().opener().open_file(path); !opened) {
    return error("No program on this computer opens that file: " + opened.error());
  }
  return {};
}

}  // namespace larkpost::actions
