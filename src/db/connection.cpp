/*
 * Wraps the SQLite C calls so that a failure comes back as an error with the engine's own text,
 * and handles are released by destructors. A connection hands out statements, and each statement
 * keeps a pointer to the connection it came from. A cached one leaves the cache while it is in
 * use, and its destructor puts it back, so statements must be gone before their connection is
 * moved or destroyed.
 */
#include "db/connection.h"

#include <mutex>

namespace larkpost::db {

Error engine_failure(int rc, std::string text) {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY, so it counts as Transient too.
  int primary = rc & 0xff;
  bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  return error(busy ? ErrorKind::Transient : ErrorKind::Internal, std::move(text));
}

std::string Row::text(int i) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
  // The length is asked for after the text, since fetching the text may convert the value and
  // change its byte count. Passing it also keeps zero bytes inside the text. NULL reads as an
  // empty string; opt_text tells the two apart.
  return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
}

std::string Row::blob(int i) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
  return p ? std::string(p, sqlite3_column_bytes(stmt_, i)) : std::string();
}

std::optional<std::string> Row::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<int64_t> Row::opt_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  return int64(i);
}

// The source is left with a null statement, so its destructor returns early and the handle is
// given back or finalized once.
Statement::Statement(Statement&& o) noexcept
    : conn_(o.conn_), stmt_(std::exchange(o.stmt_, nullptr)), sql_(std::move(o.sql_)), cached_(o.cached_) {}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) conn_->give_back(std::move(sql_), stmt_);
  else sqlite3_finalize(stmt_);
}

void Statement::bind(int index, Null) { sqlite3_bind_null(stmt_, index); }
void Statement::bind(int index, int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
void Statement::bind(int index, double v) { sqlite3_bind_double(stmt_, index, v); }
void Statement::bind(int index, std::string_view v) {
  // The engine binds a text without data as NULL; an empty text must stay an empty text.
  sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Statement::bind_blob(int index, std::string_view bytes) {
  // SQLITE_TRANSIENT makes the engine copy the bytes before the call returns, so the caller's
  // buffer need not outlive it.
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return conn_->failure(rc);
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  // Memory statistics stay off: nothing reads them, and keeping them takes a process-wide lock at
  // every allocation, which a first sync makes millions of from several threads. The engine
  // takes this only before it first starts, and every connection is opened here.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  Connection conn;
  int rc = sqlite3_open_v2(path.c_str(), &conn.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text and is closed by
    // conn's destructor; without one, only the code can be described.
    return engine_failure(rc, conn.db_ ? conn.last_error() : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(conn.db_, 1);
  sqlite3_busy_timeout(conn.db_, 5000);
  return conn;
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    clear_cache();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

Connection::~Connection() {
  // Cached statements belong to this handle: sqlite3_close_v2 would keep the database open until
  // the last of them was finalized.
  clear_cache();
  if (db_) sqlite3_close_v2(db_);
}

void Connection::clear_cache() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

std::string Connection::last_error() const { return sqlite3_errmsg(db_); }

Status Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  if (int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
    std::string text = message ? message : last_error();
    // The engine allocated the message, so it is freed here, after its text was copied.
    sqlite3_free(message);
    return engine_failure(rc, std::move(text));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr); rc != SQLITE_OK)
    return failure(rc);
  return Statement(this, stmt, std::string(sql), false);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* stmt = it->second;
      std::string key = std::move(it->first);
      // With the entry gone, a nested call with the same SQL compiles its own statement instead of
      // resetting the one in use. Both come back later, so the cache may hold the same text twice.
      cache_.erase(it);
      return Statement(this, stmt, std::move(key), true);
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (int rc =
          sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      rc != SQLITE_OK)
    return failure(rc);
  return Statement(this, stmt, std::string(sql), true);
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  // Without the reset, a statement dropped before its last row would keep its read transaction
  // open while it sat in the cache.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  cache_.emplace_front(std::move(sql), stmt);
  // Returned statements go to the front, so a 17th entry pushes out the one unused for longest.
  while (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

}  // namespace larkpost::db
