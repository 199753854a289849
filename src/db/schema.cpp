#include "db/schema.h"

#include "db/search_merging.h"

#include <functional>
#include <string>

namespace larkpost::db {
namespace {

const std::vector<std::string>& scripts() {
  static const std::vector<std::string> all = {
      // 1: the first schema.
      R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  address TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL CHECK (kind IN ('gmail', 'imap', 'pop3')),
  settings TEXT NOT NULL DEFAULT '{}',
  position INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'custom' CHECK (role IN ('inbox', 'drafts', 'sent', 'trash', 'junk', 'archive', 'custom')),
  favorite INTEGER NOT NULL DEFAULT 0,
  uid_validity INTEGER,
  uid_next INTEGER,
  highest_modseq INTEGER,
  UNIQUE (account_id, path)
);
CREATE TABLE threads (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  thread_id INTEGER REFERENCES threads(id) ON DELETE SET NULL,
  message_id TEXT,
  in_reply_to TEXT,
  refs TEXT,
  from_name TEXT NOT NULL DEFAULT '',
  from_address TEXT NOT NULL DEFAULT '',
  to_list TEXT NOT NULL DEFAULT '',
  cc_list TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  unread INTEGER NOT NULL DEFAULT 1,
  flagged INTEGER NOT NULL DEFAULT 0,
  pinned INTEGER NOT NULL DEFAULT 0,
  focused INTEGER NOT NULL DEFAULT 1,
  has_attachment INTEGER NOT NULL DEFAULT 0,
  snoozed_until INTEGER,
  categories TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX messages_by_date ON messages (account_id, date DESC);
CREATE INDEX messages_by_thread ON messages (thread_id);
CREATE INDEX messages_by_message_id ON messages (message_id);
CREATE TABLE message_folders (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  uid INTEGER,
  PRIMARY KEY (message_id, folder_id)
);
CREATE INDEX message_folders_by_folder ON message_folders (folder_id, uid);
CREATE TABLE bodies (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  html TEXT,
  plain TEXT
);
CREATE TABLE attachments (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  mime_type TEXT NOT NULL DEFAULT 'application/octet-stream',
  size INTEGER NOT NULL DEFAULT 0,
  content_id TEXT,
  cache_path TEXT
);
CREATE INDEX attachments_by_message ON attachments (message_id);
CREATE TABLE contacts (
  address TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  use_count INTEGER NOT NULL DEFAULT 0,
  last_used INTEGER
);
CREATE TABLE signatures (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  html TEXT NOT NULL DEFAULT '',
  plain TEXT NOT NULL DEFAULT ''
);
CREATE TABLE signature_defaults (
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  new_id INTEGER REFERENCES signatures(id) ON DELETE SET NULL,
  reply_id INTEGER REFERENCES signatures(id) ON DELETE SET NULL
);
CREATE TABLE rules (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  position INTEGER NOT NULL DEFAULT 0,
  conditions TEXT NOT NULL DEFAULT '[]',
  actions TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE outbox (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  raw BLOB NOT NULL,
  send_after INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE TABLE pending_ops (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '{}',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE VIRTUAL TABLE search_index USING fts5 (
  subject, sender, recipients, body,
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER messages_delete_search AFTER DELETE ON messages BEGIN
  DELETE FROM search_index WHERE rowid = old.id;
END;
)sql",
      // 2: sending, queued server operations, conversations.
      R"sql(
ALTER TABLE messages ADD COLUMN thread_key TEXT;
UPDATE messages SET thread_key = CASE
  WHEN refs IS NOT NULL AND refs <> '' THEN substr(refs, 1, instr(refs || ' ', ' ') - 1)
  WHEN in_reply_to IS NOT NULL AND in_reply_to <> '' THEN in_reply_to
  ELSE message_id
END;
CREATE INDEX messages_by_thread_key ON messages (account_id, thread_key);
ALTER TABLE outbox ADD COLUMN mail_from TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN recipients TEXT NOT NULL DEFAULT '[]';
ALTER TABLE outbox ADD COLUMN to_list TEXT NOT NULL DEFAULT '';
ALTER TABLE outbox ADD COLUMN subject TEXT NOT NULL DEFAULT '';
ALTER TABLE pending_ops ADD COLUMN not_before INTEGER NOT NULL DEFAULT 0;
CREATE TABLE pop3_seen (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  uidl TEXT NOT NULL,
  PRIMARY KEY (account_id, uidl)
);
)sql",
      // 3: full recipient addresses for reply-all.
      R"sql(
ALTER TABLE messages ADD COLUMN to_addresses TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN cc_addresses TEXT NOT NULL DEFAULT '';
)sql",
      // 4: drafts.
      R"sql(
CREATE TABLE drafts (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  content TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
DROP TABLE pop3_seen;
)sql",
      // 5: sender checks, unsubscribe, drafts on the server, signature pictures.
      R"sql(
ALTER TABLE messages ADD COLUMN auth TEXT;
ALTER TABLE messages ADD COLUMN unsubscribe TEXT NOT NULL DEFAULT '';
ALTER TABLE drafts ADD COLUMN message_id TEXT;
ALTER TABLE signatures ADD COLUMN layout TEXT NOT NULL DEFAULT 'text';
ALTER TABLE signatures ADD COLUMN image TEXT NOT NULL DEFAULT '';
)sql",
      // 6: picked files; sender checks now record the server that made them, so read them again.
      R"sql(
CREATE TABLE picked_files (
  path TEXT PRIMARY KEY
);
UPDATE messages SET auth = NULL;
)sql",
      // 7: opening a folder must not get slower as the mailbox grows.
      R"sql(
ALTER TABLE message_folders ADD COLUMN date INTEGER NOT NULL DEFAULT 0;
UPDATE message_folders SET date = (SELECT date FROM messages WHERE messages.id = message_folders.message_id);
CREATE INDEX message_folders_by_date ON message_folders (folder_id, date DESC, message_id DESC);
CREATE INDEX messages_unread ON messages (id) WHERE unread = 1;
CREATE INDEX messages_pinned ON messages (id) WHERE pinned = 1;
CREATE INDEX messages_snoozed ON messages (snoozed_until) WHERE snoozed_until IS NOT NULL;
)sql",
      // 8: sender checks are read more strictly; read them again.
      R"sql(
UPDATE messages SET auth = NULL;
)sql",
      // 9: picked files can be forgotten once no draft needs them.
      R"sql(
ALTER TABLE picked_files ADD COLUMN picked_at INTEGER NOT NULL DEFAULT 0;
)sql",
      // 10: a queued server operation is marked once something may have been sent for it, so an
      // undo can no longer take it back.
      R"sql(
ALTER TABLE pending_ops ADD COLUMN in_flight INTEGER NOT NULL DEFAULT 0;
)sql",
  };
  return all;
}

}  // namespace

const std::string& schema_script(int v) { return scripts().at(static_cast<size_t>(v - 1)); }

Result<int64_t> query_single_integer(Connection& conn, const std::string& pragma) {
  return conn.query_row("PRAGMA " + pragma, [](const Row& r) { return r.int64(0); });
}

Status leave_search_merging_to_steps(Connection& conn) {
  for (const std::string table : kSearchTables) {
    LP_ASSIGN(auto automerge, conn.query_optional("SELECT v FROM " + table + "_config WHERE k = 'automerge'",
                                                  [](const Row& r) { return r.int64(0); }));
    if (automerge == 0) continue;
    LP_TRY(conn.execute("INSERT INTO " + table + " (" + table + ", rank) VALUES ('automerge', 0)"));
  }
  return {};
}

Status migrate_schema(Connection& conn, const Progress& progress) {
  LP_TRY(migrate_schema_with(conn, scripts()));
  LP_ASSIGN(int64_t version, query_single_integer(conn, "user_version"));
  if (version != static_cast<int64_t>(scripts().size())) return {};
  LP_TRY(add_search_order(conn, progress));
  return leave_search_merging_to_steps(conn);
}

namespace {

// The order's own full-text table keeps no copy of the text (`search_index` has it); a row is
// taken out with the text it was put in with, which the trigger reads from `search_index` before
// the message's own trigger deletes it there. The keys table says which messages are in the
// order and under which key.
constexpr const char* kSearchOrderTables = R"sql(
CREATE VIRTUAL TABLE search_index_by_date USING fts5 (
  subject, sender, recipients, body,
  content = '',
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TABLE search_index_by_date_keys (
  message_id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL
);
CREATE TRIGGER messages_delete_search_by_date BEFORE DELETE ON messages BEGIN
  INSERT INTO search_index_by_date (search_index_by_date, rowid, subject, sender, recipients, body)
    SELECT 'delete', k.key, s.subject, s.sender, s.recipients, s.body
    FROM search_index_by_date_keys k JOIN search_index s ON s.rowid = k.message_id WHERE k.message_id = old.id;
  DELETE FROM search_index_by_date_keys WHERE message_id = old.id;
END;
)sql";

// Walks newest first for the searches without words (the partial ones for is: and has:), and
// the focus and the flag of a message id from a small index, so a deep list page skips rows
// without reading their messages. The messages whose sender checks were never examined, for the
// pass that looks for them: without them it read every message of the account, a fifth of a
// second at 100,000, twice a pass.
constexpr const char* kSearchOrderIndexes = R"sql(
CREATE INDEX IF NOT EXISTS messages_newest_first ON messages (date);
CREATE INDEX IF NOT EXISTS messages_flagged_newest_first ON messages (date) WHERE flagged = 1;
CREATE INDEX IF NOT EXISTS messages_unread_newest_first ON messages (date) WHERE unread = 1;
CREATE INDEX IF NOT EXISTS messages_attached_newest_first ON messages (date) WHERE has_attachment = 1;
CREATE INDEX IF NOT EXISTS messages_flagged ON messages (id) WHERE flagged = 1;
CREATE INDEX IF NOT EXISTS messages_focus ON messages (id, focused);
CREATE INDEX IF NOT EXISTS messages_unexamined ON messages (account_id, date) WHERE auth IS NULL;
)sql";

// Every word of the search order, so that a typed prefix can be turned into the words it stands
// for; taken once from the order's own vocabulary, then added to by the one search writer. A word
// whose messages are gone stays: it only finds nothing.
constexpr const char* kSearchWords = R"sql(
CREATE TABLE search_words (
  word TEXT PRIMARY KEY
) WITHOUT ROWID;
CREATE VIRTUAL TABLE temp.search_words_scan USING fts5vocab(main, search_index_by_date, row);
INSERT INTO search_words (word) SELECT term FROM temp.search_words_scan;
DROP TABLE temp.search_words_scan;
)sql";

// Each placement with its message's focus and flag, so a page of only focused (or only other)
// mail, or of flagged mail, skips the rows before it on one index instead of looking up every
// skipped message. The triggers keep it beside `message_folders` and the messages' marks, whoever
// writes them; a placement replaced by INSERT OR REPLACE (which fires no delete trigger) is
// replaced here too.
constexpr const char* kPageOrder = R"sql(
CREATE TABLE folder_page_order (
  message_id INTEGER NOT NULL,
  folder_id INTEGER NOT NULL,
  focused INTEGER NOT NULL,
  flagged INTEGER NOT NULL,
  date INTEGER NOT NULL,
  PRIMARY KEY (message_id, folder_id)
) WITHOUT ROWID;
CREATE INDEX folder_page_order_focused ON folder_page_order (folder_id, focused, date DESC, message_id DESC);
CREATE INDEX folder_page_order_flagged ON folder_page_order (folder_id, date DESC, message_id DESC, focused)
  WHERE flagged = 1;
INSERT INTO folder_page_order (message_id, folder_id, focused, flagged, date)
  SELECT mf.message_id, mf.folder_id, m.focused, m.flagged, mf.date
  FROM message_folders mf JOIN messages m ON m.id = mf.message_id;
CREATE TRIGGER folder_page_order_insert AFTER INSERT ON message_folders BEGIN
  INSERT OR REPLACE INTO folder_page_order (message_id, folder_id, focused, flagged, date)
    SELECT new.message_id, new.folder_id, m.focused, m.flagged, new.date FROM messages m WHERE m.id = new.message_id;
END;
CREATE TRIGGER folder_page_order_update AFTER UPDATE OF message_id, folder_id, date ON message_folders BEGIN
  DELETE FROM folder_page_order WHERE message_id = old.message_id AND folder_id = old.folder_id;
  INSERT OR REPLACE INTO folder_page_order (message_id, folder_id, focused, flagged, date)
    SELECT new.message_id, new.folder_id, m.focused, m.flagged, new.date FROM messages m WHERE m.id = new.message_id;
END;
CREATE TRIGGER folder_page_order_delete AFTER DELETE ON message_folders BEGIN
  DELETE FROM folder_page_order WHERE message_id = old.message_id AND folder_id = old.folder_id;
END;
CREATE TRIGGER folder_page_order_marks AFTER UPDATE OF focused, flagged ON messages BEGIN
  UPDATE folder_page_order SET focused = new.focused, flagged = new.flagged WHERE message_id = new.id;
END;
)sql";

// The messages still without a body, newest first per account, kept beside `messages` and
// `bodies` by triggers whoever writes them. The prefetch asks for its next newest bodyless
// messages and the bodies' count many times in a first sync: the body rows hold the text of
// every message, so walking past the messages that have one read a page of that text each, and
// the longer the sync had run, the more of them there were.
constexpr const char* kBodylessMessages = R"sql(
CREATE TABLE bodyless_messages (
  account_id INTEGER NOT NULL,
  date INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  PRIMARY KEY (account_id, date, message_id)
) WITHOUT ROWID;
INSERT INTO bodyless_messages (account_id, date, message_id)
  SELECT m.account_id, m.date, m.id FROM messages m WHERE NOT EXISTS (SELECT 1 FROM bodies b WHERE b.message_id = m.id);
CREATE TRIGGER bodyless_messages_insert AFTER INSERT ON messages BEGIN
  INSERT OR IGNORE INTO bodyless_messages (account_id, date, message_id) SELECT new.account_id, new.date, new.id
    WHERE NOT EXISTS (SELECT 1 FROM bodies WHERE message_id = new.id);
END;
CREATE TRIGGER bodyless_messages_move AFTER UPDATE OF account_id, date ON messages BEGIN
  UPDATE bodyless_messages SET account_id = new.account_id, date = new.date
    WHERE account_id = old.account_id AND date = old.date AND message_id = old.id;
END;
CREATE TRIGGER bodyless_messages_delete AFTER DELETE ON messages BEGIN
  DELETE FROM bodyless_messages WHERE account_id = old.account_id AND date = old.date AND message_id = old.id;
END;
CREATE TRIGGER bodyless_messages_body AFTER INSERT ON bodies BEGIN
  DELETE FROM bodyless_messages WHERE (account_id, date, message_id) IN
    (SELECT account_id, date, id FROM messages WHERE id = new.message_id);
END;
CREATE TRIGGER bodyless_messages_body_gone AFTER DELETE ON bodies BEGIN
  INSERT OR IGNORE INTO bodyless_messages (account_id, date, message_id)
    SELECT account_id, date, id FROM messages WHERE id = old.message_id;
END;
)sql";

// How many of each account's messages have had their sender checks examined (`auth` not NULL),
// by the server their checks name (`named` 0 and server '' for the ones naming none), kept beside
// `messages` by triggers whoever writes them. Choosing the account's trusted server once a pass
// read every message of the account twice, under the lock the window waits on: a third of a
// second at 100,000 messages.
std::string sender_check_counts_sql() {
  // The server a sender-check text names: what follows "id=" up to the first ";".
  const auto named = [](const std::string& auth) { return "substr(" + auth + ", 1, 3) = 'id='"; };
  const auto server = [&](const std::string& auth) {
    return "CASE WHEN NOT " + named(auth) + " THEN '' WHEN instr(" + auth + ", ';') > 0 THEN substr(" + auth +
           ", 4, instr(" + auth + ", ';') - 4) ELSE substr(" + auth + ", 4) END";
  };
  // Adds `change` to the count of the row `row` (new or old) of `messages`, if it was examined.
  const auto count = [&](const std::string& row, const char* change) {
    const std::string auth = row + ".auth";
    return "  INSERT INTO sender_check_counts (account_id, named, server, messages) SELECT " + row + ".account_id, " +
           named(auth) + ", " + server(auth) + ", " + change + " WHERE " + auth +
           " IS NOT NULL ON CONFLICT (account_id, named, server) DO UPDATE SET messages = messages + "
           "excluded.messages;\n";
  };
  const std::string drop_empty = "  DELETE FROM sender_check_counts WHERE messages = 0;\n";
  return "CREATE TABLE sender_check_counts (\n"
         "  account_id INTEGER NOT NULL,\n"
         "  named INTEGER NOT NULL,\n"
         "  server TEXT NOT NULL,\n"
         "  messages INTEGER NOT NULL,\n"
         "  PRIMARY KEY (account_id, named, server)\n"
         ") WITHOUT ROWID;\n"
         "INSERT INTO sender_check_counts (account_id, named, server, messages) SELECT account_id, " +
         named("auth") + ", " + server("auth") + ", count(*) FROM messages WHERE auth IS NOT NULL GROUP BY 1, 2, 3;\n" +
         "CREATE TRIGGER sender_check_counts_insert AFTER INSERT ON messages WHEN new.auth IS NOT NULL BEGIN\n" +
         count("new", "1") + "END;\n" +
         "CREATE TRIGGER sender_check_counts_delete AFTER DELETE ON messages WHEN old.auth IS NOT NULL BEGIN\n" +
         count("old", "-1") + drop_empty + "END;\n" +
         "CREATE TRIGGER sender_check_counts_update AFTER UPDATE OF account_id, auth ON messages BEGIN\n" +
         count("old", "-1") + count("new", "1") + drop_empty + "END;\n";
}

constexpr int64_t kFillBatch = 5000;

// Tells `progress` how many messages it has put in the order so far.
Status fill_search_order(Connection& conn, const std::function<void(int64_t done)>& progress) {
  const std::string key = "m.date * " + std::to_string(kSearchKeyMaxId + 1) + " + m.id";
  const std::string keys_sql =
      "INSERT INTO search_index_by_date_keys (message_id, key) SELECT m.id, " + key +
      " FROM messages m WHERE m.id > ?1 AND m.id <= ?2 AND m.id <= " + std::to_string(kSearchKeyMaxId) +
      " AND m.date BETWEEN " + std::to_string(kSearchKeyMinDate) + " AND " + std::to_string(kSearchKeyMaxDate) +
      " AND EXISTS (SELECT 1 FROM search_index s WHERE s.rowid = m.id)";
  int64_t done = 0, last = -1;
  for (;;) {
    LP_ASSIGN(auto upper, conn.query_row(
                              "SELECT max(id), count(*) FROM (SELECT id FROM messages WHERE id > ?1 "
                              "ORDER BY id LIMIT ?2)",
                              [](const Row& r) { return std::pair(r.opt_int64(0), r.int64(1)); }, last, kFillBatch));
    if (!upper.first) return {};
    LP_TRY(conn.execute(keys_sql, last, *upper.first));
    LP_TRY(
        conn.execute("INSERT INTO search_index_by_date (rowid, subject, sender, recipients, body) "
                     "SELECT k.key, s.subject, s.sender, s.recipients, s.body FROM search_index_by_date_keys k "
                     "JOIN search_index s ON s.rowid = k.message_id WHERE k.message_id > ?1 AND k.message_id <= ?2",
                     last, *upper.first));
    last = *upper.first;
    done += upper.second;
    progress(done);
  }
}

}  // namespace

Status add_search_order(Connection& conn, const Progress& progress) {
  const auto present = [&](std::string_view name) {
    return conn.query_row(
        "SELECT count(*) FROM sqlite_master WHERE name = ?1", [](const Row& r) { return r.int64(0) > 0; }, name);
  };
  LP_ASSIGN(bool order, present("search_index_by_date"));
  LP_ASSIGN(bool words, present("search_words"));
  LP_ASSIGN(bool pages, present("folder_page_order"));
  LP_ASSIGN(bool bodyless, present("bodyless_messages"));
  LP_ASSIGN(bool sender_checks, present("sender_check_counts"));
  // Counting the messages reads the whole table: a start with every piece in place never does.
  int64_t messages = 0;
  if (!order || !words || !pages) {
    LP_ASSIGN(messages, conn.query_row("SELECT count(*) FROM messages", [](const Row& r) { return r.int64(0); }));
  }
  // Each missing piece counts as one pass over the messages; the order is told as it fills, the
  // other two each when done.
  const int64_t total = messages * ((order ? 0 : 1) + (words ? 0 : 1) + (pages ? 0 : 1));
  int64_t passed = 0;
  const auto tell = [&](int64_t done) {
    if (progress) progress(passed + done, total);
  };
  return in_transaction(conn, [&]() -> Status {
    LP_TRY(conn.execute_batch(kSearchOrderIndexes));
    if (!order) {
      LP_TRY(conn.execute_batch(kSearchOrderTables));
      LP_TRY(fill_search_order(conn, tell));
      passed += messages;
    }
    if (!words) {
      LP_TRY(conn.execute_batch(kSearchWords));
      passed += messages;
      tell(0);
    }
    if (!pages) {
      LP_TRY(conn.execute_batch(kPageOrder));
      passed += messages;
      tell(0);
    }
    // Small pieces: their one pass over the messages each is not told.
    if (!bodyless) LP_TRY(conn.execute_batch(kBodylessMessages));
    if (!sender_checks) LP_TRY(conn.execute_batch(sender_check_counts_sql()));
    return {};
  });
}

Status migrate_schema_with(Connection& conn, const std::vector<std::string>& all) {
  LP_TRY(conn.execute_batch("PRAGMA foreign_keys = ON"));
  LP_ASSIGN(int64_t version, query_single_integer(conn, "user_version"));
  const auto newest = static_cast<int64_t>(all.size());
  if (version >= newest || version < 0) return {};
  for (int64_t v = version + 1; v <= newest; ++v) {
    LP_TRY(in_transaction(conn, [&]() -> Status {
      LP_TRY(conn.execute_batch(all[static_cast<size_t>(v - 1)]));
      return conn.execute_batch("PRAGMA user_version = " + std::to_string(v));
    }));
  }
  return {};
}

}  // namespace larkpost::db
