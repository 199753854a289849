#pragma once
// A thin layer over one SQLCipher connection: every value reaches SQL as a bound parameter, fixed
// statements are compiled once through a 16-entry cache, and failures carry the engine's own text.
#include "core/result.h"

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::db {

// The engine's text when a look-up that expects one row finds none; commands pass it on unchanged.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// That look-up's failure, of kind NotFound.
inline Error no_rows() { return error(ErrorKind::NotFound, std::string(kNoRows)); }

// The engine's failure `rc` with its text: a database busy or locked by another connection may
// be free on the next try; any other failure is this side's.
Error engine_failure(int rc, std::string text);

struct Null {};
inline constexpr Null null{};

class Connection;

// One result row; columns are read by position.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  int64_t int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double real(int i) const { return sqlite3_column_double(stmt_, i); }
  bool boolean(int i) const { return int64(i) != 0; }
  std::string text(int i) const;
  std::string blob(int i) const;
  std::optional<std::string> opt_text(int i) const;
  std::optional<int64_t> opt_int64(int i) const;

 private:
  sqlite3_stmt* stmt_;
};

// A prepared statement borrowed from (and returned to) the connection's cache.
class Statement {
 public:
  Statement(Connection* conn, sqlite3_stmt* stmt, std::string sql, bool cached)
      : conn_(conn), stmt_(stmt), sql_(std::move(sql)), cached_(cached) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  void bind(int index, Null);
  void bind(int index, int64_t v);
  void bind(int index, int v) { bind(index, static_cast<int64_t>(v)); }
  void bind(int index, uint32_t v) { bind(index, static_cast<int64_t>(v)); }
  void bind(int index, bool v) { bind(index, static_cast<int64_t>(v ? 1 : 0)); }
  void bind(int index, double v);
  void bind(int index, std::string_view v);
  void bind(int index, const std::string& v) { bind(index, std::string_view(v)); }
  void bind(int index, const char* v) { bind(index, std::string_view(v)); }
  template <class T>
  void bind(int index, const std::optional<T>& v) {
    if (v) bind(index, *v);
    else bind(index, null);
  }
  void bind_blob(int index, std::string_view bytes);

  template <class... A>
  void bind_all(const A&... args) {
    int i = 0;
    (bind(++i, args), ...);
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Back to before the first row, keeping the bindings, so the statement can run again.
  void reset() { sqlite3_reset(stmt_); }
  Row row() const { return Row(stmt_); }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
  std::string sql_;
  bool cached_;
};

class Connection {
 public:
  static constexpr int kDefaultFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static constexpr size_t kStatementCacheSize = 16;

  static Result<Connection> open(const std::string& path, int flags = kDefaultFlags);

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  std::string last_error() const;
  // last_error() with the kind of the failure `rc`.
  Error failure(int rc) const { return engine_failure(rc, last_error()); }
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

  Status execute_batch(const std::string& sql);
  Result<Statement> prepare_cached(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // Runs a statement with its parameters to completion; answers the number of changed rows.
  template <class... A>
  Result<int64_t> execute(std::string_view sql, const A&... args) {
    LP_ASSIGN(auto stmt, prepare_cached(sql));
    stmt.bind_all(args...);
    for (;;) {
      LP_ASSIGN(bool has_row, stmt.step());
      if (!has_row) break;
    }
    return static_cast<int64_t>(sqlite3_changes64(db_));
  }

  // The first row read by `read`, or none.
  template <class F, class... A>
  auto query_optional(std::string_view sql, F&& read, const A&... args)
      -> Result<std::optional<std::invoke_result_t<F, const Row&>>> {
    using T = std::invoke_result_t<F, const Row&>;
    LP_ASSIGN(auto stmt, prepare_cached(sql));
    stmt.bind_all(args...);
    LP_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<T>{};
    return std::optional<T>(read(stmt.row()));
  }

  // The first row read by `read`; no row is the error "Query returned no rows".
  template <class F, class... A>
  auto query_row(std::string_view sql, F&& read, const A&... args) -> Result<std::invoke_result_t<F, const Row&>> {
    LP_ASSIGN(auto row, query_optional(sql, std::forward<F>(read), args...));
    if (!row) return no_rows();
    return std::move(*row);
  }

  template <class F, class... A>
  auto query_all(std::string_view sql, F&& read, const A&... args)
      -> Result<std::vector<std::invoke_result_t<F, const Row&>>> {
    std::vector<std::invoke_result_t<F, const Row&>> out;
    LP_ASSIGN(auto stmt, prepare_cached(sql));
    stmt.bind_all(args...);
    for (;;) {
      LP_ASSIGN(bool has_row, stmt.step());
      if (!has_row) break;
      out.push_back(read(stmt.row()));
    }
    return out;
  }

 private:
  friend class Statement;
  void give_back(std::string sql, sqlite3_stmt* stmt);
  void clear_cache();

  sqlite3* db_ = nullptr;
  // Most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;
};

// Runs `body` inside a transaction: commits when it succeeds, rolls back when it or the commit
// fails (only while the connection is still inside the transaction).
template <class F>
Status in_transaction(Connection& conn, F&& body, const char* begin = "BEGIN") {
  LP_TRY(conn.execute_batch(begin));
  Status outcome = body();
  if (outcome) outcome = conn.execute_batch("COMMIT");
  if (!outcome && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
  return outcome;
}

// Runs `body` in a transaction whose commit is not flushed to disk at once (synchronous NORMAL in
// WAL mode): a power cut may undo the last such commits, never damage the file. Only for what can
// be had again (rows a later sync fetches from the server again, the search index's merging); the
// user's own data must never go through it. The connection is back at full durability
// afterwards, whatever the outcome.
template <class F>
Status in_refetchable_transaction(Connection& conn, F&& body) {
  LP_TRY(conn.execute_batch("PRAGMA synchronous = NORMAL"));
  Status outcome = in_transaction(conn, std::forward<F>(body));
  Status restored = conn.execute_batch("PRAGMA synchronous = FULL");
  if (!outcome) return outcome;
  return restored;
}

// Runs `body`, whose statements only read, in one transaction: they read one snapshot and take the
// file's locks once, where each statement on its own would take and drop them. Inside a
// transaction already, `body` runs in that one.
template <class F>
auto in_read_transaction(Connection& conn, F&& body) -> decltype(body()) {
  if (conn.in_transaction()) return body();
  LP_TRY(conn.execute_batch("BEGIN"));
  auto outcome = body();
  if (auto ended = conn.execute_batch(outcome ? "COMMIT" : "ROLLBACK"); !ended && outcome) {
    if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return std::move(ended).take_error();
  }
  return outcome;
}

}  // namespace larkpost::db
