#include "store/mail_sync.h"

#include "core/unicode_text.h"
#include "store/contacts.h"
#include "store/pending_ops.h"
#include "store/search_writer.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace larkpost::store {

namespace {

// What the server calls a UID: anything else in the column is a broken row, passed over.
std::optional<uint32_t> as_uid(std::optional<int64_t> stored) {
  if (!stored || *stored < 0 || *stored > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*stored);
}

constexpr const char* kDeleteFolderMessages =
    "DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1)";

}  // namespace

Result<int64_t> upsert_folder(db::Connection& conn, int64_t account_id, std::string_view path, std::string_view name,
                              std::string_view role) {
  LP_TRY(
      conn.execute("INSERT INTO folders (account_id, path, name, role, favorite) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT (account_id, path) DO UPDATE SET name = excluded.name, role = excluded.role",
                   account_id, path, name, role, role == "inbox"));
  return conn.query_row(
      "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2", [](const db::Row& r) { return r.int64(0); },
      account_id, path);
}

Status remove_vanished_folders(db::Connection& conn, int64_t account_id, const std::vector<int64_t>& keep) {
  LP_ASSIGN(auto ids, conn.query_all(
                          "SELECT id FROM folders WHERE account_id = ?1", [](const db::Row& r) { return r.int64(0); },
                          account_id));
  for (int64_t id : ids) {
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    LP_TRY(conn.execute(kDeleteFolderMessages, id));
    LP_TRY(conn.execute("DELETE FROM folders WHERE id = ?1", id));
  }
  return {};
}

Result<std::optional<uint32_t>> folder_uid_validity(db::Connection& conn, int64_t folder_id) {
  LP_ASSIGN(auto stored, conn.query_row(
                             "SELECT uid_validity FROM folders WHERE id = ?1",
                             [](const db::Row& r) { return r.opt_int64(0); }, folder_id));
  return as_uid(stored);
}

Status set_folder_uid_validity(db::Connection& conn, int64_t folder_id, std::optional<uint32_t> uid_validity) {
  LP_TRY(conn.execute("UPDATE folders SET uid_validity = ?2 WHERE id = ?1", folder_id, uid_validity));
  return {};
}

Status clear_folder_messages(db::Connection& conn, int64_t folder_id) {
  LP_TRY(conn.execute(kDeleteFolderMessages, folder_id));
  return {};
}

Result<std::optional<int64_t>> folder_uids(db::Connection& conn, int64_t folder_id, int64_t after, int64_t limit,
                                           std::vector<StoredUid>& into) {
  LP_ASSIGN(auto stmt, conn.prepare_cached("SELECT mf.uid, m.unread, m.flagged FROM message_folders mf JOIN messages m "
                                           "ON m.id = mf.message_id WHERE mf.folder_id = ?1 AND mf.uid > ?2 "
                                           "ORDER BY mf.uid LIMIT ?3"));
  stmt.bind(1, folder_id);
  stmt.bind(2, after);
  stmt.bind(3, limit);
  int64_t rows = 0, last = after;
  while (true) {
    LP_ASSIGN(bool row, stmt.step());
    if (!row) break;
    const db::Row r = stmt.row();
    ++rows;
    last = r.int64(0);
    if (auto uid = as_uid(last)) into.push_back(StoredUid{*uid, r.boolean(1), r.boolean(2)});
  }
  if (rows < limit) return std::optional<int64_t>();
  return std::optional<int64_t>(last);
}

Result<int64_t> placement_generation(db::Connection& conn) {
  // Kept by triggers of the connection's own (nothing of it is stored in the file), made the first
  // time it is asked for: only changes between two answers matter.
  LP_TRY(conn.execute_batch(R"sql(
CREATE TEMP TABLE IF NOT EXISTS placement_generation (generation INTEGER NOT NULL);
INSERT INTO placement_generation (generation) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM placement_generation);
CREATE TEMP TRIGGER IF NOT EXISTS placement_generation_insert AFTER INSERT ON main.message_folders BEGIN
  UPDATE placement_generation SET generation = generation + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS placement_generation_delete AFTER DELETE ON main.message_folders BEGIN
  UPDATE placement_generation SET generation = generation + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS placement_generation_update AFTER UPDATE OF message_id, folder_id, uid
  ON main.message_folders BEGIN
  UPDATE placement_generation SET generation = generation + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS placement_generation_marks AFTER UPDATE OF unread, flagged ON main.messages BEGIN
  UPDATE placement_generation SET generation = generation + 1;
END;
)sql"));
  return conn.query_row("SELECT generation FROM placement_generation", [](const db::Row& r) { return r.int64(0); });
}

namespace {

// The account's queued operations that name a UID of the folder at `path`.
template <class F>
Status for_each_op_on_folder(db::Connection& conn, int64_t account_id, std::string_view path, F&& visit) {
  LP_ASSIGN(auto rows, conn.query_all(
                           "SELECT id, kind, payload FROM pending_ops WHERE account_id = ?1 AND kind IN ('move', "
                           "'flag', 'expunge') ORDER BY id",
                           [](const db::Row& r) { return std::tuple(r.int64(0), r.text(1), r.text(2)); }, account_id));
  for (const auto& [row_id, kind, payload] : rows) {
    PendingOperation op = decode_pending_op(kind, payload);
    // A named copy: clang 14 (the fuzz build, clang-tidy) lets no lambda capture a structured binding.
    const int64_t id = row_id;
    std::visit(
        [&](const auto& o) {
          if constexpr (requires { o.uid_validity; })
            if (o.src_path == path) visit(id, op, o.uid);
        },
        op);
  }
  return {};
}

}  // namespace

Result<UidSet> uids_with_pending_ops(db::Connection& conn, int64_t account_id, std::string_view path,
                                     std::optional<uint32_t> uid_validity) {
  UidSet uids;
  LP_TRY(for_each_op_on_folder(conn, account_id, path, [&](int64_t, const PendingOperation& op, uint32_t uid) {
    if (std::holds_alternative<FlagOp>(op)) return;
    if (matches_uid_validity(op, uid_validity)) uids.insert(uid);
  }));
  return uids;
}

Status drop_stale_pending_ops(db::Connection& conn, int64_t account_id, std::string_view path,
                              std::optional<uint32_t> current) {
  std::vector<int64_t> stale;
  LP_TRY(for_each_op_on_folder(conn, account_id, path, [&](int64_t id, const PendingOperation& op, uint32_t) {
    if (!matches_uid_validity(op, current)) stale.push_back(id);
  }));
  for (int64_t id : stale) LP_TRY(conn.execute("DELETE FROM pending_ops WHERE id = ?1", id));
  return {};
}

std::optional<std::string> thread_key_of(const parse::FetchedHeaders& headers) {
  for (const auto* ids : {&headers.references, &headers.in_reply_to}) {
    if (!*ids) continue;
    std::string first = first_word_unicode(**ids);
    if (!first.empty()) return first;
  }
  return headers.message_id;
}

namespace {

// The date a new message is stored and placed under: its own, else its arrival on the server.
int64_t message_date(const FetchedMessage& m) { return m.headers.date.value_or(m.arrival); }

// The message row and its contact use: everything of a new message but its placement and words.
Result<int64_t> insert_message_row(db::Connection& conn, const FetchedMessage& m) {
  const parse::FetchedHeaders& h = m.headers;
  const std::optional<std::string> thread_key = thread_key_of(h);
  const int64_t date = message_date(m);
  LP_TRY(conn.execute(
      "INSERT INTO messages (account_id, message_id, in_reply_to, refs, from_name, from_address, to_list, cc_list, "
      "subject, date, size, unread, flagged, focused, has_attachment, thread_key, to_addresses, cc_addresses, auth, "
      "unsubscribe) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
      m.account_id, h.message_id, h.in_reply_to, h.references, h.from_name, h.from_address, h.to_list, h.cc_list,
      h.subject, date, m.size, m.unread, m.flagged, h.focused, h.has_attachment, thread_key, h.to_addresses,
      h.cc_addresses, h.auth, h.unsubscribe));
  const int64_t id = conn.last_insert_rowid();
  if (h.focused) LP_TRY(record_contact_use(conn, h.from_name, h.from_address, 1, date));
  return id;
}

// The placements of new messages, `placed` as (message id, message) pairs, in one statement: the
// placement's trigger makes each statement keep a copy of every page it changes, to undo that
// statement alone, and one statement copies each page once where one per message copied it for
// every message. A placement carries its message's own date: the combined inbox sorts by it.
Status insert_placements(db::Connection& conn, const std::vector<std::pair<int64_t, const FetchedMessage*>>& placed) {
  if (placed.empty()) return {};
  std::string rows = "[";
  for (const auto& [id, m] : placed) {
    if (rows.size() > 1) rows += ',';
    rows += '[' + std::to_string(id) + ',' + std::to_string(m->folder_id) + ',' + std::to_string(m->uid) + ',' +
            std::to_string(message_date(*m)) + ']';
  }
  rows += ']';
  LP_TRY(
      conn.execute("INSERT INTO message_folders (message_id, folder_id, uid, date) SELECT value ->> 0, value ->> 1, "
                   "value ->> 2, value ->> 3 FROM json_each(?1) ORDER BY key",
                   rows));
  return {};
}

Status index_new_message(db::Connection& conn, int64_t id, const FetchedMessage& m, SearchWords& words) {
  const parse::FetchedHeaders& h = m.headers;
  return write_new_search_text(
      conn, id, message_date(m),
      SearchText{h.subject, h.from_name + " " + h.from_address, h.to_list + " " + h.cc_list, ""}, words);
}

// Whether a placement of the folder still waits for its server copy (see reclaim_moved_copy).
Result<bool> folder_waits_for_copies(db::Connection& conn, int64_t folder_id) {
  return conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM message_folders WHERE folder_id = ?1 AND uid IS NULL)",
      [](const db::Row& r) { return r.boolean(0); }, folder_id);
}

// Gives `uid` to one placement of the folder that still waits for its server copy (uid NULL) and
// whose message carries `message_id_header`. Answers whether one did.
Result<bool> reclaim_moved_copy(db::Connection& conn, int64_t folder_id, std::string_view message_id_header,
                                uint32_t uid) {
  LP_ASSIGN(int64_t changed,
            conn.execute("UPDATE message_folders SET uid = ?3 WHERE rowid = (SELECT mf.rowid FROM message_folders mf "
                         "JOIN messages m ON m.id = mf.message_id WHERE mf.folder_id = ?1 AND mf.uid IS NULL AND "
                         "m.message_id = ?2 LIMIT 1)",
                         folder_id, message_id_header, uid));
  return changed > 0;
}

}  // namespace

Result<int64_t> store_fetched_message(db::Connection& conn, const FetchedMessage& message) {
  LP_ASSIGN(int64_t id, insert_message_row(conn, message));
  LP_TRY(insert_placements(conn, {{id, &message}}));
  SearchWords words;
  LP_TRY(index_new_message(conn, id, message, words));
  LP_TRY(words.write(conn));
  return id;
}

Result<std::vector<std::optional<int64_t>>> store_fetched_chunk(db::Connection& conn,
                                                                const std::vector<FetchedMessage>& messages) {
  std::vector<std::optional<int64_t>> ids;
  ids.reserve(messages.size());
  if (messages.empty()) return ids;
  LP_ASSIGN(bool copies_waiting, folder_waits_for_copies(conn, messages.front().folder_id));
  std::vector<std::pair<int64_t, const FetchedMessage*>> placed;
  placed.reserve(messages.size());
  for (const auto& m : messages) {
    if (copies_waiting && m.headers.message_id) {
      LP_ASSIGN(bool reclaimed, reclaim_moved_copy(conn, m.folder_id, *m.headers.message_id, m.uid));
      if (reclaimed) {
        ids.emplace_back();
        continue;
      }
    }
    LP_ASSIGN(int64_t id, insert_message_row(conn, m));
    ids.emplace_back(id);
    placed.emplace_back(id, &m);
  }
  LP_TRY(insert_placements(conn, placed));
  // Words come last: a statement that fires a trigger (the placement's) makes the full-text
  // tables write out what they gathered so far, which would leave a tiny segment per message.
  SearchWords words;
  for (size_t i = 0; i < messages.size(); ++i)
    if (ids[i]) LP_TRY(index_new_message(conn, *ids[i], messages[i], words));
  LP_TRY(words.write(conn));
  return ids;
}

Status delete_message_at_uid(db::Connection& conn, int64_t folder_id, const std::vector<uint32_t>& uids) {
  for (uint32_t uid : uids)
    LP_TRY(conn.execute(
        "DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1 AND uid = ?2)",
        folder_id, uid));
  return {};
}

Result<bool> update_flags_at_uid(db::Connection& conn, int64_t folder_id, uint32_t uid, bool unread, bool flagged) {
  LP_ASSIGN(int64_t changed,
            conn.execute("UPDATE messages SET unread = ?3, flagged = ?4 WHERE id IN (SELECT message_id FROM "
                         "message_folders WHERE folder_id = ?1 AND uid = ?2) AND (unread != ?3 OR flagged != ?4)",
                         folder_id, uid, unread, flagged));
  return changed > 0;
}

Status settle_moved_messages(db::Connection& conn, int64_t account_id, int64_t folder_id) {
  LP_TRY(conn.execute(
      "DELETE FROM messages WHERE id IN (SELECT message_id FROM message_folders WHERE folder_id = ?1 AND uid IS NULL) "
      "AND id NOT IN (SELECT json_extract(payload, '$.messageId') FROM pending_ops WHERE account_id = ?2 AND kind = "
      "'move' AND json_valid(payload) AND json_extract(payload, '$.messageId') IS NOT NULL)",
      folder_id, account_id));
  return {};
}

Result<std::vector<PlacedMessage>> messages_missing_body(db::Connection& conn, int64_t account_id, uint32_t limit,
                                                         int64_t cutoff) {
  LP_ASSIGN(auto rows,
            conn.query_all(
                "SELECT bm.message_id, f.path, mf.uid FROM bodyless_messages bm JOIN message_folders mf ON "
                "mf.message_id = bm.message_id JOIN folders f ON f.id = mf.folder_id WHERE bm.account_id = ?1 AND "
                "bm.date >= ?2 AND mf.uid IS NOT NULL ORDER BY bm.date DESC LIMIT ?3",
                [](const db::Row& r) { return std::tuple(r.int64(0), r.text(1), as_uid(r.int64(2))); }, account_id,
                cutoff, limit));
  std::vector<PlacedMessage> missing;
  missing.reserve(rows.size());
  for (auto& [id, path, uid] : rows)
    if (uid) missing.push_back(PlacedMessage{id, std::move(path), *uid});
  return missing;
}

Result<std::vector<PlacedMessage>> messages_missing_auth(db::Connection& conn, int64_t account_id, uint32_t limit) {
  LP_ASSIGN(
      auto rows,
      conn.query_all(
          "SELECT m.id, f.path, mf.uid FROM messages m JOIN message_folders mf ON mf.message_id = m.id "
          "JOIN folders f ON f.id = mf.folder_id WHERE m.account_id = ?1 AND m.auth IS NULL AND "
          "mf.uid IS NOT NULL ORDER BY m.date DESC LIMIT ?2",
          [](const db::Row& r) { return std::tuple(r.int64(0), r.text(1), as_uid(r.int64(2))); }, account_id, limit));
  std::vector<PlacedMessage> missing;
  for (auto& [id, path, uid] : rows)
    if (uid) missing.push_back(PlacedMessage{id, std::move(path), *uid});
  return missing;
}

Status set_message_safety(db::Connection& conn, int64_t message_id, std::string_view auth,
                          std::string_view unsubscribe) {
  LP_TRY(conn.execute("UPDATE messages SET auth = ?2, unsubscribe = ?3 WHERE id = ?1", message_id, auth, unsubscribe));
  return {};
}

Result<BodyCounts> body_counts(db::Connection& conn, int64_t account_id) {
  return conn.query_row(
      "SELECT (SELECT COUNT(*) FROM messages WHERE account_id = ?1), "
      "(SELECT COUNT(*) FROM bodyless_messages WHERE account_id = ?1)",
      [](const db::Row& r) {
        const int64_t all = r.int64(0), bodyless = r.int64(1);
        return BodyCounts{static_cast<uint32_t>(all - bodyless), static_cast<uint32_t>(all)};
      },
      account_id);
}

namespace {

// What write_body_rows found: the message's words with the body's, and whether it had a body.
struct BodyRows {
  SearchText words;
  bool had_body = false;
};

// The body, its attachments and the preview of one message, inside the caller's transaction; none
// when the message is gone. Its words are left to the caller.
Result<std::optional<BodyRows>> write_body_rows(db::Connection& conn, int64_t message_id,
                                                const parse::ParsedBody& body) {
  LP_ASSIGN(auto found, conn.query_optional(
                            "SELECT s.subject, s.sender, s.recipients, EXISTS (SELECT 1 FROM bodies b WHERE "
                            "b.message_id = m.id) FROM messages m LEFT JOIN search_index s ON s.rowid = m.id "
                            "WHERE m.id = ?1",
                            [](const db::Row& r) {
                              return BodyRows{SearchText{r.text(0), r.text(1), r.text(2), ""}, r.boolean(3)};
                            },
                            message_id));
  // Deleted locally while its body was on the way: nothing to attach it to.
  if (!found) return found;
  LP_TRY(conn.execute("INSERT OR REPLACE INTO bodies (message_id, html, plain) VALUES (?1, ?2, ?3)", message_id,
                      body.html, body.plain));
  LP_TRY(conn.execute("DELETE FROM attachments WHERE message_id = ?1", message_id));
  for (const auto& part : body.attachments)
    LP_TRY(conn.execute(
        "INSERT INTO attachments (message_id, name, mime_type, size, content_id) VALUES (?1, ?2, ?3, ?4, ?5)",
        message_id, part.name, part.mime_type, static_cast<int64_t>(part.size), part.content_id));
  LP_TRY(conn.execute("UPDATE messages SET preview = ?2, has_attachment = ?3 WHERE id = ?1", message_id, body.preview,
                      !body.attachments.empty()));
  found->words.body = body.plain;
  return found;
}

BodyStored stored_as(const BodyRows& rows) { return rows.had_body ? BodyStored::Replaced : BodyStored::First; }

// Every body of the list with its rows first and all their words at the end, inside the caller's
// transaction; a failure leaves the transaction to be rolled back whole.
Result<std::vector<BodyStored>> write_bodies_together(
    db::Connection& conn, const std::vector<std::pair<int64_t, const parse::ParsedBody*>>& bodies) {
  std::vector<BodyStored> stored;
  std::vector<std::pair<int64_t, SearchText>> words;
  for (const auto& [message_id, body] : bodies) {
    LP_ASSIGN(auto rows, write_body_rows(conn, message_id, *body));
    if (!rows) {
      stored.push_back(BodyStored::MessageGone);
      continue;
    }
    stored.push_back(stored_as(*rows));
    words.emplace_back(message_id, std::move(rows->words));
  }
  LP_TRY(write_search_texts(conn, words));
  return stored;
}

Result<BodyStored> write_body(db::Connection& conn, int64_t message_id, const parse::ParsedBody& body) {
  LP_ASSIGN(auto rows, write_body_rows(conn, message_id, body));
  if (!rows) return BodyStored::MessageGone;
  LP_TRY(write_search_text(conn, message_id, rows->words));
  return stored_as(*rows);
}

bool each_message_once(const std::vector<std::pair<int64_t, const parse::ParsedBody*>>& bodies) {
  std::vector<int64_t> ids;
  for (const auto& [message_id, body] : bodies) ids.push_back(message_id);
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

}  // namespace

StoredBodies store_bodies(db::Connection& conn, const std::vector<std::pair<int64_t, const parse::ParsedBody*>>& bodies) {
  StoredBodies result;
  // A body lost to a power cut is fetched again when it is missed, like any other. All the bodies
  // at once as a rule: each body whole or absent needs a savepoint per body, and a savepoint makes
  // the full-text tables write out what they gathered, a segment and its merging per message (at
  // 100,000 messages a chunk of 20 bodies held the lock for up to half a second). Only when that
  // fails are they stored again one by one, to keep those before the one that fails.
  if (each_message_once(bodies)) {
    Status together = in_refetchable_transaction(conn, [&]() -> Status {
      LP_ASSIGN(result.stored, write_bodies_together(conn, bodies));
      return {};
    });
    if (together) return result;
    result.stored.clear();
  }
  Status committed = in_refetchable_transaction(conn, [&]() -> Status {
    for (const auto& [message_id, body] : bodies) {
      LP_TRY(conn.execute_batch("SAVEPOINT body"));
      auto stored = write_body(conn, message_id, *body);
      if (!stored) {
        // Only this body is undone; the ones before it are committed.
        (void)conn.execute_batch("ROLLBACK TO body; RELEASE body");
        result.failure = std::move(stored).take_error();
        return {};
      }
      LP_TRY(conn.execute_batch("RELEASE body"));
      result.stored.push_back(*stored);
    }
    return {};
  });
  if (!committed) {
    result.stored.clear();
    result.failure = std::move(committed);
  }
  return result;
}

}  // namespace larkpost::store
