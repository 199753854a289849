/*
 * Runs the real database code against files in temporary folders and against in-memory databases,
 * and checks the outcome through SQL, the raw bytes of the file or its permissions. Tests of
 * opening go through open_database with one fixed key, which encrypts, migrates and configures in
 * a single call. Tests of migration, settings and queries begin from a bare Connection, so they
 * can build an older schema or hold a second connection themselves. Where a test reopens a file,
 * it first lets the earlier connection go out of scope, so that the second opening starts from
 * what was written to disk.
 */
#include "db/database.h"
#include "db/schema.h"
#include "db/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace larkpost::db {
namespace {
namespace fs = std::filesystem;
using larkpost::testing::read_file;
using larkpost::testing::TempDir;

// 64 hex digits, the one length open_database accepts. It holds letters as well as digits, so the
// upper-case form tried below is a different text for the same bytes.
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

int64_t count(Connection& c, const std::string& sql) {
  return c.query_row(sql, [](const Row& r) { return r.int64(0); }).value();
}

// A plain, unencrypted database at `version`, built by running the real scripts, with a row.
void make_plain_database(const fs::path& path, int version) {
  // The ASSERT macros below return from this helper only: a failure is recorded, but the calling
  // test goes on. The connection closes on return, which leaves the file free for open_database.
  auto conn = Connection::open(path.string()).value();
  // WAL mode is stored in the file, so the later opening meets a plain database that is already in
  // that mode.
  ASSERT_TRUE(conn.execute_batch("PRAGMA journal_mode = WAL").ok());
  // Ascending order matters, because later scripts alter what earlier ones created.
  for (int v = 1; v <= version; ++v) ASSERT_TRUE(conn.execute_batch(schema_script(v)).ok()) << v;
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = " + std::to_string(version)).ok());
  // The address doubles as a marker that can be searched for in the raw bytes of the file.
  ASSERT_TRUE(
      conn.execute("INSERT INTO accounts (address, kind) VALUES ('plaintext-marker@example.org', 'imap')").ok());
  ASSERT_TRUE(conn.execute("INSERT INTO settings (key, value) VALUES ('k', 'v')").ok());
}

TEST(OpenDatabase, NewDatabaseIsEncryptedAtNewestVersionWithWholeSchema) {
  TempDir dir;
  const auto path = dir / "larkpost.db";
  auto conn = open_database(path, kKey).value();
  EXPECT_EQ(query_single_integer(conn, "user_version").value(), kSchemaVersion);
  // The full-text index keeps its data in several tables of its own whose names begin with
  // search_index, and the engine has internal sqlite_ tables. Both groups are left out, so the
  // number changes only when the schema's ordinary tables do.
  EXPECT_EQ(count(conn,
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'search_index%' "
                  "AND name NOT LIKE 'sqlite_%'"),
            20);
  // The count above skips the full-text table by its name, so its presence needs a check of its
  // own.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'search_index'"), 1);
  // The schema's own ten, the six the search order and the deep list pages read, the two of the
  // pages' order by focus and flag, and the one of the messages never examined for sender checks.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 19);
  // The messages' two, the four keeping the pages' order beside the placements, the five keeping
  // the list of messages without a body and the three counting the sender checks' servers.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 14);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'pop3_seen'"), 0);
  // SQLite keeps this switch per connection and not in the file, so opening has to turn it on each
  // time. Without it, deletes would not cascade.
  EXPECT_EQ(count(conn, "PRAGMA foreign_keys"), 1);
  // The checkpoint after this insert moves the row from the write-ahead log into the main file.
  // Without it, the search of the bytes below could pass merely because the row was still in the
  // log.
  ASSERT_TRUE(conn.execute("INSERT INTO settings (key, value) VALUES ('secret-row', 'findme-plaintext')").ok());
  (void)conn.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [](const Row&) { return 0; });

  const std::string bytes = read_file(path);
  // A backward search starting at position 0 can match only at the very beginning, so this says
  // that the file does not start with the plain header.
  EXPECT_NE(bytes.rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(bytes.find("findme-plaintext"), std::string::npos);
  EXPECT_FALSE(is_plain_sqlite_file(path));
}

TEST(OpenDatabase, WrongOrMalformedKeyIsRefused) {
  TempDir dir;
  const auto path = dir / "larkpost.db";
  { auto created = open_database(path, kKey).value(); }
  // This key is well formed, 64 hex digits, so it gets past the check of its form and fails only
  // when the engine tries to read the file with it. That is why the message is the engine's own.
  auto wrong = open_database(path, std::string(64, 'a'));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "file is not a database");

  // One digit short, one too many, and the right length with a letter that is not hex: the length
  // and the digits are each tested apart from the other.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
    auto refused = open_database(path, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Invalid parameter name: the database key must be 64 hex digits");
  }
  // Hex digits mean the same bytes in either case, so the upper-case key must open the file that
  // the lower-case one created.
  std::string upper = kKey;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(open_database(path, upper).ok());
}

TEST(OpenDatabase, PlainDatabaseIsEncryptedInPlaceKeepingRowsAndMigrated) {
  TempDir dir;
  const auto path = dir / "larkpost.db";
  // Version 5 is behind the newest, so a single opening has to do both the encryption and the
  // remaining migration steps.
  make_plain_database(path, 5);
  // A file already lies where the encrypted copy is built. Opening must get past it, and the check
  // below expects that name to be gone afterwards.
  std::ofstream(dir / "larkpost.db.encrypting") << "left over from an interrupted attempt";
  ASSERT_TRUE(is_plain_sqlite_file(path));

  auto conn = open_database(path, kKey).value();
  EXPECT_EQ(query_single_integer(conn, "user_version").value(), kSchemaVersion);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM accounts WHERE address = 'plaintext-marker@example.org'"), 1);
  EXPECT_EQ(read_setting(conn, "k").value(), std::optional<std::string>("v"));
  EXPECT_EQ(count(conn, "SELECT count(*) FROM pragma_table_info('picked_files') WHERE name = 'picked_at'"), 1);
  EXPECT_FALSE(fs::exists(dir / "larkpost.db.encrypting"));
  EXPECT_FALSE(is_plain_sqlite_file(path));
  // Rows surviving is not enough: the old plain text must also be gone from the file under the
  // original name.
  EXPECT_EQ(read_file(path).find("plaintext-marker"), std::string::npos);
  conn = Connection();  // close, so the engine drops its write-ahead log
  EXPECT_FALSE(fs::exists(dir / "larkpost.db-wal"));
  EXPECT_FALSE(fs::exists(dir / "larkpost.db-shm"));
}

// A database whose full-text tables still merge inside every commit (made before the merging
// went to steps of its own) leaves that to the steps once opened; so does a new one.
TEST(OpenDatabase, FullTextTablesLeaveTheirMergingToSteps) {
  TempDir dir;
  const auto path = dir / "larkpost.db";
  // FTS5 stores its options as rows of a companion table named with _config. The option must
  // really be stored for this to return a value; a default that was not written there would give
  // no row.
  const auto automerge = [](Connection& conn, const std::string& table) {
    return count(conn, "SELECT v FROM " + table + "_config WHERE k = 'automerge'");
  };
  {
    auto conn = open_database(path, kKey).value();
    for (const std::string table : {"search_index", "search_index_by_date"}) {
      EXPECT_EQ(automerge(conn, table), 0) << table;
      // FTS5 takes a setting as an insert into the column named after the table itself. Setting 4
      // puts back merging inside commits, so the next opening has something to undo.
      ASSERT_TRUE(conn.execute("INSERT INTO " + table + " (" + table + ", rank) VALUES ('automerge', 4)").ok());
    }
  }
  auto conn = open_database(path, kKey).value();
  for (const std::string table : {"search_index", "search_index_by_date"})
    EXPECT_EQ(automerge(conn, table), 0) << table;
}

// The mask keeps the nine read, write and execute bits and drops set-user-id, set-group-id and
// sticky, so the result can be compared with a plain mode.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// Under the usual umask, the database and its side files are the owner's alone: a new one, one
// encrypted from a plain file, and one an older version left readable to everyone.
TEST(OpenDatabase, TheFileAndItsSideFilesAreTheOwnersOnly) {
  // With mask 022 a file created with the common mode 0666 comes out as 0644, readable by
  // everyone, so the private mode must come from the code under test. The mask belongs to the
  // whole process, so the old one is put back at the end.
  const mode_t old_mask = ::umask(022);
  TempDir dir;
  constexpr auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  const auto fresh = dir / "fresh.db";
  const auto plain = dir / "plain.db";
  const auto older = dir / "older.db";
  make_plain_database(plain, 5);
  { auto created = open_database(older, kKey).value(); }
  // Mode 0644, set after the file was created and closed, so that the next opening has to tighten
  // an existing file.
  fs::permissions(older,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  for (const auto& path : {fresh, plain, older}) {
    auto conn = open_database(path, kKey).value();
    // A committed write makes the log and its shared-memory file exist. They are checked while the
    // connection is still open, because closing the last one removes them.
    ASSERT_TRUE(conn.execute("INSERT INTO settings (key, value) VALUES ('k2', 'v')").ok());
    // The empty suffix stands for the database file itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = path.string() + suffix;
      ASSERT_TRUE(fs::exists(file)) << file;
      EXPECT_EQ(mode_of(file), kPrivate) << file;
    }
  }
  ::umask(old_mask);
}

// The header is 16 bytes: the 15 visible characters and a closing zero byte. The text written to
// the short file lacks that zero, so it is one byte too few. An empty or missing file likewise
// gives false and not an error.
TEST(IsPlainSqliteFile, NeedsTheWholeHeader) {
  TempDir dir;
  std::ofstream(dir / "empty").close();
  std::ofstream(dir / "short") << "SQLite format 3";
  EXPECT_FALSE(is_plain_sqlite_file(dir / "empty"));
  EXPECT_FALSE(is_plain_sqlite_file(dir / "short"));
  EXPECT_FALSE(is_plain_sqlite_file(dir / "missing"));
}

TEST(MigrateSchema, VersionTwoFillsThreadKeys) {
  auto conn = Connection::open(":memory:").value();
  // The script and the version number go in one batch, so the migration sees a finished version 1
  // and begins with script 2.
  ASSERT_TRUE(conn.execute_batch(schema_script(1) + "PRAGMA user_version = 1;").ok());
  ASSERT_TRUE(conn.execute("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@b.c', 'imap')").ok());
  // A null pointer here means a NULL column, and an absent key means that thread_key must stay
  // NULL.
  struct Case {
    const char* refs;
    const char* in_reply_to;
    const char* message_id;
    std::optional<std::string> key;
  };
  // The key is the part of refs before its first space, so "<a@x> <b@x>" gives "<a@x>". When refs
  // is empty or NULL, in_reply_to is used, then message_id, and with none of them the key is NULL.
  // In the last row refs starts with a space, so the part before it is empty; that empty text is
  // kept and does not fall through to message_id.
  const std::vector<Case> cases = {
      {"<a@x> <b@x>", "<r@x>", "<m1@x>", "<a@x>"}, {"", "<r@x>", "<m2@x>", "<r@x>"},
      {nullptr, nullptr, "<m3@x>", "<m3@x>"},      {nullptr, nullptr, nullptr, std::nullopt},
      {" <a@x>", nullptr, "<m5@x>", ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Keeps NULL and empty text apart on the way into the database, since the cases contain both.
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    ASSERT_TRUE(conn.execute("INSERT INTO messages (id, account_id, refs, in_reply_to, message_id, date) "
                             "VALUES (?1, 1, ?2, ?3, ?4, 0)",
                             static_cast<int64_t>(i + 1), opt(cases[i].refs), opt(cases[i].in_reply_to),
                             opt(cases[i].message_id))
                    .ok());
  }
  ASSERT_TRUE(migrate_schema(conn).ok());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto key = conn.query_row(
                       "SELECT thread_key FROM messages WHERE id = ?1", [](const Row& r) { return r.opt_text(0); },
                       static_cast<int64_t>(i + 1))
                   .value();
    EXPECT_EQ(key, cases[i].key) << i;
  }
}

TEST(MigrateSchema, VersionSixGetsPlacementDatesAndForgetsSenderChecks) {
  auto conn = Connection::open(":memory:").value();
  for (int v = 1; v <= 6; ++v) ASSERT_TRUE(conn.execute_batch(schema_script(v)).ok());
  // The placement is inserted without a date, and the message carries one along with a stored
  // check result, so both effects of the later scripts can be seen on one message.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 6;"
                                 "INSERT INTO accounts (id, address, kind) VALUES (1, 'a@b.c', 'imap');"
                                 "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox');"
                                 "INSERT INTO messages (id, account_id, date, auth) VALUES (1, 1, 1700000000, 'id=x');"
                                 "INSERT INTO message_folders (message_id, folder_id, uid) VALUES (1, 1, 7);")
                  .ok());
  ASSERT_TRUE(migrate_schema(conn).ok());
  // The placement takes over the date of its message.
  EXPECT_EQ(count(conn, "SELECT date FROM message_folders"), 1700000000);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM messages WHERE auth IS NULL"), 1);
}

TEST(MigrateSchema, NewerDatabaseIsLeftAlone) {
  auto conn = Connection::open(":memory:").value();
  // Only the number is set and no table is made, so a script that ran by mistake would show up as
  // an entry in sqlite_master.
  ASSERT_TRUE(conn.execute_batch("PRAGMA user_version = 12").ok());
  ASSERT_TRUE(migrate_schema(conn).ok());
  EXPECT_EQ(query_single_integer(conn, "user_version").value(), 12);
  EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master"), 0);
}

TEST(MigrateSchema, FailingScriptStopsAtLastGoodVersionAndIsRetried) {
  TempDir dir;
  std::vector<std::string> scripts;
  for (int v = 1; v <= 9; ++v) scripts.push_back(schema_script(v));
  // The list starts with version 1, so index 6 is the script for version 7. Its first statement
  // succeeds and its second fails, which shows whether the work before the failure is undone.
  scripts[6] = "CREATE TABLE half_done (x); SELECT * FROM no_such_table;";
  {
    auto conn = Connection::open((dir / "db").string()).value();
    auto failed = migrate_schema_with(conn, scripts);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no such table: no_such_table");
    // Scripts 1 to 6 stay in place with their version number; the failing seventh neither raises
    // it nor leaves its table.
    EXPECT_EQ(query_single_integer(conn, "user_version").value(), 6);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'half_done'"), 0);
  }
  // A new connection to the same file sees only what was really stored. The genuine scripts then
  // continue from version 6.
  auto conn = Connection::open((dir / "db").string()).value();
  ASSERT_TRUE(migrate_schema(conn).ok());
  EXPECT_EQ(query_single_integer(conn, "user_version").value(), kSchemaVersion);
}

TEST(Schema, DeletesCascadeToEverythingThatBelongsToTheRow) {
  auto conn = Connection::open(":memory:").value();
  ASSERT_TRUE(migrate_schema(conn).ok());
  // Message 1 owns a body, an attachment and an index row. Message 2 outlives the first delete, so
  // deleting the account later still has a message and a placement to take along.
  ASSERT_TRUE(conn.execute_batch("INSERT INTO accounts (id, address, kind) VALUES (1, 'a@b.c', 'imap');"
                                 "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox');"
                                 "INSERT INTO messages (id, account_id, date) VALUES (1, 1, 0), (2, 1, 0);"
                                 "INSERT INTO message_folders (message_id, folder_id, uid) VALUES (1, 1, 1), (2, 1, 2);"
                                 "INSERT INTO bodies (message_id, plain) VALUES (1, 'x');"
                                 "INSERT INTO attachments (message_id, name) VALUES (1, 'a.pdf');"
                                 "INSERT INTO search_index (rowid, subject) VALUES (1, 'hello'), (2, 'world');"
                                 "INSERT INTO signatures (id, name) VALUES (1, 'sig');"
                                 "INSERT INTO signature_defaults (account_id, new_id, reply_id) VALUES (1, 1, 1);"
                                 "INSERT INTO drafts (account_id, content, updated_at) VALUES (1, '{}', 0);"
                                 "INSERT INTO outbox (account_id, raw) VALUES (1, x'00');"
                                 "INSERT INTO pending_ops (account_id, kind) VALUES (1, 'move');")
                  .ok());
  ASSERT_TRUE(conn.execute("DELETE FROM messages WHERE id = 1").ok());
  // The index is a virtual table, which cannot carry a foreign key, so its row does not go by a
  // cascade and has to be removed by a trigger.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM search_index WHERE rowid = 1"), 0);
  // Neither count can be negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM bodies") + count(conn, "SELECT count(*) FROM attachments"), 0);
  ASSERT_TRUE(conn.execute("DELETE FROM signatures WHERE id = 1").ok());
  // Deleting a signature clears the two references to it but keeps the account's row, which is
  // then still there for the account's own delete to remove.
  EXPECT_EQ(count(conn, "SELECT count(*) FROM signature_defaults WHERE new_id IS NULL AND reply_id IS NULL"), 1);
  ASSERT_TRUE(conn.execute("DELETE FROM accounts WHERE id = 1").ok());
  for (const char* table :
       {"folders", "messages", "message_folders", "drafts", "outbox", "pending_ops", "signature_defaults"})
    EXPECT_EQ(count(conn, std::string("SELECT count(*) FROM ") + table), 0) << table;
}

TEST(Settings, ReadWriteAndReplace) {
  auto conn = Connection::open(":memory:").value();
  ASSERT_TRUE(migrate_schema(conn).ok());
  // A key that was not written is an absent value and not a failure.
  EXPECT_EQ(read_setting(conn, "never").value(), std::nullopt);
  ASSERT_TRUE(write_setting(conn, "theme", "dark").ok());
  // The second write replaces the first, and an empty text is a value of its own, distinct from a
  // missing key.
  ASSERT_TRUE(write_setting(conn, "theme", "").ok());
  EXPECT_EQ(read_setting(conn, "theme").value(), std::optional<std::string>(""));
  EXPECT_EQ(count(conn, "SELECT count(*) FROM settings WHERE key = 'theme'"), 1);
  // Only the exact text "off" turns a setting off. Upper case, empty text and, as checked after
  // the loop, a missing row all count as on.
  for (auto [value, on] :
       std::vector<std::pair<const char*, bool>>{{"off", false}, {"OFF", true}, {"", true}, {"on", true}}) {
    ASSERT_TRUE(write_setting(conn, "close_to_tray", value).ok());
    EXPECT_EQ(setting_is_on(conn, "close_to_tray"), on) << value;
  }
  EXPECT_TRUE(setting_is_on(conn, "missing"));
}

TEST(Binding, AnEmptyTextStaysTextAndAMissingValueIsNull) {
  auto conn = Connection::open(":memory:").value();
  // typeof reports the type the engine received for the parameter, which a comparison of values
  // could not show for an empty text.
  auto kind = [&](auto value) {
    return conn
        .query_row(
            "SELECT typeof(?1)", [](const Row& r) { return r.text(0); }, value)
        .value();
  };
  // A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL,
  // so this case needs handling of its own in the binding.
  EXPECT_EQ(kind(std::string_view()), "text");
  EXPECT_EQ(kind(std::string()), "text");
  EXPECT_EQ(kind(std::optional<std::string>()), "null");
}

TEST(StatementCache, KeepsAtMostSixteenAndReusesThem) {
  auto conn = Connection::open(":memory:").value();
  // 20 different texts are each run twice, more than the cache may hold. The number is part of the
  // text and the 1 is bound: i = 25 runs "SELECT ?1 + 5" and must give 6, so a mixed-up statement
  // would show as a wrong sum.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(conn.query_row(
                      "SELECT ?1 + " + std::to_string(i % 20), [](const Row& r) { return r.int64(0); }, int64_t{1})
                  .value(),
              1 + i % 20);
  int open_statements = 0;
  // Walks the statements that the engine itself still has open on this connection, so those
  // dropped from the cache must really have been finalized.
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s; s = sqlite3_next_stmt(conn.raw(), s))
    ++open_statements;
  EXPECT_EQ(open_statements, 16);
}

// Drops the value and keeps the error with its kind, so that results of different types fit into
// one table of cases.
template <class T>
Status as_status(Result<T> outcome) {
  return outcome ? Status{} : Status(std::move(outcome).take_error());
}

// A missing row, a database another connection holds, and a statement the engine refuses are
// three different decisions for the caller, whatever the engine's text says.
TEST(Failures, KindsOfTheEnginesFailures) {
  TempDir dir;
  const auto path = (dir / "kinds.db").string();
  auto holder = Connection::open(path).value();
  ASSERT_TRUE(holder.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL)").ok());
  auto other = Connection::open(path).value();
  sqlite3_busy_timeout(other.raw(), 0);  // report the lock at once instead of waiting for it
  // Takes the write lock at once, before any write, so the other connection's attempts to write
  // find the database locked.
  ASSERT_TRUE(holder.execute_batch("BEGIN IMMEDIATE").ok());

  auto read_v = [](const Row& r) { return r.text(0); };
  struct Case {
    const char* what;
    Status outcome;
    std::string text;
    ErrorKind kind;
  };
  // The statements run while this table is being filled, in the order written and with the
  // holder's transaction still open. The constraint failure undoes only its own statement, so that
  // transaction can still be committed afterwards.
  Case cases[] = {
      {"no row", as_status(holder.query_row("SELECT v FROM t WHERE id = ?1", read_v, 7)), "Query returned no rows",
       ErrorKind::NotFound},
      {"locked, statement", as_status(other.execute("INSERT INTO t (v) VALUES ('x')")), "database is locked",
       ErrorKind::Transient},
      {"locked, batch", other.execute_batch("BEGIN IMMEDIATE"), "database is locked", ErrorKind::Transient},
      {"constraint", as_status(holder.execute("INSERT INTO t (v) VALUES (NULL)")), "NOT NULL constraint failed: t.v",
       ErrorKind::Internal},
      {"syntax", as_status(holder.prepare("SELEC 1")), "near \"SELEC\": syntax error", ErrorKind::Internal},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.outcome.ok()) << c.what;
    EXPECT_EQ(c.outcome.error(), c.text) << c.what;
    EXPECT_EQ(c.outcome.kind(), c.kind) << c.what;
  }
  // Once the holder lets go, the same statement goes through.
  ASSERT_TRUE(holder.execute_batch("COMMIT").ok());
  EXPECT_TRUE(other.execute("INSERT INTO t (v) VALUES ('x')").ok());
}

// A read in one transaction sees one snapshot and ends with it; it never leaves a transaction open
// behind it, and inside a caller's transaction it neither ends nor nests one.
TEST(ReadTransaction, ReadsOneSnapshotAndLeavesNoTransactionBehind) {
  TempDir dir;
  const auto path = (dir / "read.db").string();
  auto reader = Connection::open(path).value();
  // In WAL mode a writer can commit while another connection is reading. With a rollback journal,
  // the insert inside the read below would be blocked by the reader.
  ASSERT_TRUE(reader.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (id INTEGER PRIMARY KEY)").ok());
  auto writer = Connection::open(path).value();
  // Hides the helper of the same name above, and returns the Result unopened so that it can itself
  // be passed as the body of a read transaction.
  auto count = [&] { return reader.query_row("SELECT count(*) FROM t", [](const Row& r) { return r.int64(0); }); };

  // The first count fixes the snapshot. The other connection then commits a row, and the second
  // count must still give 0, as the pair (0, 0) below says.
  auto seen = in_read_transaction(reader, [&]() -> Result<std::pair<int64_t, int64_t>> {
    LP_ASSIGN(int64_t before, count());
    LP_TRY(writer.execute("INSERT INTO t DEFAULT VALUES"));
    LP_ASSIGN(int64_t after, count());
    return std::pair(before, after);
  });
  EXPECT_EQ(seen.value(), (std::pair<int64_t, int64_t>(0, 0)));
  EXPECT_FALSE(reader.in_transaction());
  // With the transaction over, a new read sees the row written meanwhile.
  EXPECT_EQ(count().value(), 1);

  // The column does not exist, so the body fails; the transaction has to be ended on this path
  // too.
  auto failed = in_read_transaction(
      reader, [&] { return reader.query_row("SELECT nothing FROM t", [](const Row& r) { return r.int64(0); }); });
  EXPECT_FALSE(failed.ok());
  EXPECT_FALSE(reader.in_transaction());

  // Here the caller opened the transaction, so the read must run inside it and leave it open. The
  // COMMIT at the end succeeds only if it still is.
  ASSERT_TRUE(reader.execute_batch("BEGIN").ok());
  EXPECT_EQ(in_read_transaction(reader, count).value(), 1);
  EXPECT_TRUE(reader.in_transaction());
  EXPECT_TRUE(reader.execute_batch("COMMIT").ok());
}

}  // namespace
}  // namespace larkpost::db
