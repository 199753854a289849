/*
 * Keeps the queue of changes that were made locally but still have to reach the server, and
 * answers where a message lies. An operation is encoded into a kind and a JSON payload when it is
 * queued, and decoded again whenever its row is read. A replay reads the due rows, claims one by
 * setting in_flight, and then either finishes it, which deletes the row, or fails it, which counts
 * the attempt. The placement helpers further down work on message_folders, where a NULL uid means
 * the server's number for that copy is not known yet. Everything runs on the caller's connection,
 * and no lock is taken here.
 */
#include "store/pending_ops.h"

#include "ipc/json_write.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <type_traits>
#include <utility>

namespace larkpost::store {
namespace {

// These strings are stored in pending_ops.kind and compared again on decoding. If one changes,
// rows already queued under the old string decode as OtherOp.
constexpr const char* kMove = "move";
constexpr const char* kFlag = "flag";
constexpr const char* kExpunge = "expunge";
constexpr const char* kMarkRead = "mark-read";
constexpr const char* kDraftUpload = "draft-upload";
constexpr const char* kDraftDelete = "draft-delete";

// Reads a stored payload's fields; every key that is missing or of another JSON type reads as
// its default, so a payload that is not even an object reads as all defaults.
class PayloadReader {
 public:
  // The last argument turns parse exceptions off. Broken text then gives a discarded value, which
  // is not an object, so each lookup falls back to its default.
  explicit PayloadReader(std::string_view text) : json_(nlohmann::json::parse(text, nullptr, false)) {}

  std::string text(const char* key) const {
    const auto* v = find(key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  }

  bool is_true(const char* key) const {
    const auto* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
  }

  // None when the key is missing or not a number that fits.
  std::optional<uint32_t> uid(const char* key) const {
    const auto* v = find(key);
    // A value beyond int64 wraps to a negative number here and fails the range check below. So
    // 4294967295 is accepted, while 4294967296, -1 and 3.5 all read as none.
    if (!v || !(v->is_number_unsigned() || v->is_number_integer())) return std::nullopt;
    const auto n = v->get<int64_t>();
    if (!std::in_range<uint32_t>(n)) return std::nullopt;
    return static_cast<uint32_t>(n);
  }

  template <class T>
  T integer(const char* key) const {
    const auto* v = find(key);
    if (!v) return 0;
    // Unsigned has to be tested first, because is_number_integer is also true for unsigned values.
    // Read as int64, 18446744073709551615 would turn into -1 and pass as a valid int64_t; here it
    // is out of range and gives 0.
    if (v->is_number_unsigned()) {
      const auto n = v->get<uint64_t>();
      return std::in_range<T>(n) ? static_cast<T>(n) : 0;
    }
    if (v->is_number_integer()) {
      const auto n = v->get<int64_t>();
      return std::in_range<T>(n) ? static_cast<T>(n) : 0;
    }
    return 0;
  }

 private:
  // The pointer leads into json_, so it is good only as long as this reader lives.
  const nlohmann::json* find(const char* key) const {
    if (!json_.is_object()) return nullptr;
    auto it = json_.find(key);
    return it == json_.end() ? nullptr : &*it;
  }

  nlohmann::json json_;
};

// Expects the columns id, kind, payload, attempts in that order. Queries that share this reader
// may only append columns after them, as claim_pending_op does with in_flight.
PendingOp read_pending_op_row(const db::Row& r) {
  return PendingOp{r.int64(0), decode_pending_op(r.text(1), r.text(2)), r.int64(3)};
}

// A UID column read back; the server's UIDs are unsigned 32-bit, anything else is a broken row.
Result<std::optional<uint32_t>> checked_uid(std::optional<int64_t> stored) {
  // NULL is a legitimate state, a placement still waiting for its UID, so it passes through as
  // none rather than as an error.
  if (!stored) return std::optional<uint32_t>{};
  if (*stored < 0 || *stored > std::numeric_limits<uint32_t>::max())
    return error("Integer " + std::to_string(*stored) + " out of range for a message UID");
  return std::optional<uint32_t>(static_cast<uint32_t>(*stored));
}

}  // namespace

EncodedPendingOp encode_pending_op(const PendingOperation& op) {
  // nlohmann::json keeps object keys sorted by byte, which is the stored order.
  auto encoded = [](const char* kind, nlohmann::json payload, std::optional<uint32_t> uid_validity = std::nullopt) {
    // The key is left out when the value is unknown, and decoding then reads it back as none
    // instead of as 0.
    if (uid_validity) payload["uidValidity"] = *uid_validity;
    return EncodedPendingOp{kind, ipc::compact_json(payload)};
  };
  return std::visit(
      [&](const auto& o) -> EncodedPendingOp {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, MoveOp>) {
          return encoded(kMove,
                         {{"dstPath", o.dst_path},
                          {"messageId", o.message_id},
                          {"srcFolderId", o.src_folder_id},
                          {"srcPath", o.src_path},
                          {"uid", o.uid}},
                         o.uid_validity);
        } else if constexpr (std::is_same_v<T, FlagOp>) {
          return encoded(kFlag, {{"flag", o.flag}, {"on", o.on}, {"srcPath", o.src_path}, {"uid", o.uid}},
                         o.uid_validity);
        } else if constexpr (std::is_same_v<T, ExpungeOp>) {
          return encoded(kExpunge, {{"srcPath", o.src_path}, {"uid", o.uid}}, o.uid_validity);
        } else if constexpr (std::is_same_v<T, MarkReadOp>) {
          return encoded(kMarkRead, {{"srcPath", o.src_path}});
        } else if constexpr (std::is_same_v<T, DraftUploadOp>) {
          return encoded(kDraftUpload, {{"draftId", o.draft_id}});
        } else if constexpr (std::is_same_v<T, DraftDeleteOp>) {
          return encoded(kDraftDelete, {{"dstPath", o.dst_path}, {"messageIdHeader", o.message_id_header}});
        } else {
          // A new alternative of the variant stops the build here until it gets a branch of its
          // own.
          static_assert(std::is_same_v<T, OtherOp>);
          // OtherOp carries nothing but its kind, so there are no fields to write.
          return EncodedPendingOp{o.kind, "{}"};
        }
      },
      op);
}

// Decoding cannot fail: a missing or unusable field becomes 0, false, empty or none, and an
// unknown kind becomes OtherOp. The initialisers are positional and follow the field order of the
// structs, not the key order of the payload.
PendingOperation decode_pending_op(std::string_view kind, std::string_view payload) {
  const PayloadReader p(payload);
  if (kind == kMove)
    return MoveOp{p.integer<int64_t>("messageId"),
                  p.integer<int64_t>("srcFolderId"),
                  p.text("srcPath"),
                  p.integer<uint32_t>("uid"),
                  p.text("dstPath"),
                  p.uid("uidValidity")};
  if (kind == kFlag)
    return FlagOp{p.text("srcPath"), p.integer<uint32_t>("uid"), p.text("flag"), p.is_true("on"), p.uid("uidValidity")};
  if (kind == kExpunge) return ExpungeOp{p.text("srcPath"), p.integer<uint32_t>("uid"), p.uid("uidValidity")};
  if (kind == kMarkRead) return MarkReadOp{p.text("srcPath")};
  if (kind == kDraftUpload) return DraftUploadOp{p.integer<int64_t>("draftId")};
  if (kind == kDraftDelete) return DraftDeleteOp{p.text("messageIdHeader"), p.text("dstPath")};
  return OtherOp{std::string(kind)};
}

// A UID means something only under the UIDVALIDITY it was read with. With 7 recorded, a current
// value of 7 matches, while 8 or none does not. An operation that recorded no value, or whose type
// has no such field, matches whatever the current value is.
bool matches_uid_validity(const PendingOperation& op, std::optional<uint32_t> current) {
  return std::visit(
      [&](const auto& o) {
        if constexpr (requires { o.uid_validity; }) return !o.uid_validity || o.uid_validity == current;
        else return true;
      },
      op);
}

Result<int64_t> queue_pending_op(db::Connection& conn, int64_t account_id, const PendingOperation& op,
                                 int64_t not_before) {
  PendingOperation recorded = op;
  LP_TRY(std::visit(
      [&](auto& o) -> Status {
        if constexpr (requires { o.uid_validity; }) {
          // A value the caller already set is kept; otherwise the source folder's present one is
          // recorded, so that a later renumbering of the folder can be noticed.
          if (o.uid_validity) return {};
          LP_ASSIGN(auto stored, conn.query_optional(
                                     "SELECT uid_validity FROM folders WHERE account_id = ?1 AND path = ?2",
                                     [](const db::Row& r) { return r.opt_int64(0); }, account_id, o.src_path));
          // An unknown folder, a NULL or a value outside 32 bits leaves the field empty, and
          // matches_uid_validity will then accept the operation under any current value.
          if (stored && *stored && std::in_range<uint32_t>(**stored)) o.uid_validity = static_cast<uint32_t>(**stored);
        }
        return {};
      },
      recorded));
  const auto stored = encode_pending_op(recorded);
  LP_TRY(conn.execute("INSERT INTO pending_ops (account_id, kind, payload, not_before) VALUES (?1, ?2, ?3, ?4)",
                      account_id, stored.kind, stored.payload, not_before));
  // Must directly follow the insert, since another insert on this connection would change the
  // answer. For a move, this id is what undo_move later takes.
  return conn.last_insert_rowid();
}

// Ordering by id replays operations in the order they were queued. A move queued at 1000 with a 6
// second window has not_before 1006 and is first returned when now is 1006. Rows with in_flight
// set are not filtered out, so an operation claimed earlier but neither finished nor dropped comes
// back.
Result<std::vector<PendingOp>> due_pending_ops(db::Connection& conn, int64_t account_id, int64_t now) {
  return conn.query_all(
      "SELECT id, kind, payload, attempts FROM pending_ops WHERE account_id = ?1 AND not_before <= ?2 ORDER BY id",
      read_pending_op_row, account_id, now);
}

Result<std::optional<PendingOp>> pending_op_by_id(db::Connection& conn, int64_t id) {
  return conn.query_optional("SELECT id, kind, payload, attempts FROM pending_ops WHERE id = ?1", read_pending_op_row,
                             id);
}

// The old in_flight value is read before it is overwritten, in one transaction, so the caller
// learns whether an earlier attempt had already claimed the operation. undo_move deletes only rows
// with in_flight 0, so after this an undo comes too late. None means the row is gone, for example
// because it was undone first.
Result<std::optional<ClaimedOp>> claim_pending_op(db::Connection& conn, int64_t id) {
  std::optional<ClaimedOp> claimed;
  LP_TRY(db::in_transaction(conn, [&]() -> Status {
    LP_ASSIGN(auto row, conn.query_optional(
                            "SELECT id, kind, payload, attempts, in_flight FROM pending_ops WHERE id = ?1",
                            [](const db::Row& r) {
                              return ClaimedOp{read_pending_op_row(r), r.boolean(4)};
                            },
                            id));
    if (!row) return {};
    LP_TRY(conn.execute("UPDATE pending_ops SET in_flight = 1 WHERE id = ?1", id));
    claimed = std::move(row);
    return {};
  }));
  return claimed;
}

Status finish_pending_op(db::Connection& conn, int64_t id) {
  LP_TRY(conn.execute("DELETE FROM pending_ops WHERE id = ?1", id));
  return {};
}

Result<bool> fail_pending_op(db::Connection& conn, const PendingOp& op, const std::string& failure,
                             int64_t max_attempts) {
  // op.attempts is the count before this failure. With max_attempts 5, a row at 3 is kept and
  // stored as 4, and a row at 4 is deleted and answered with true, so the caller knows it was
  // given up. A kept row also keeps its in_flight mark.
  if (op.attempts + 1 >= max_attempts) {
    LP_TRY(finish_pending_op(conn, op.id));
    return true;
  }
  LP_TRY(conn.execute("UPDATE pending_ops SET attempts = attempts + 1, last_error = ?2 WHERE id = ?1", op.id, failure));
  return false;
}

// Finds only placements that have a UID, so a message whose sole placement is a waiting move gives
// none. With several such placements, the query does not fix which one is answered.
Result<std::optional<MessageLocation>> message_location(db::Connection& conn, int64_t message_id) {
  struct Raw {
    int64_t account_id;
    std::string path;
    int64_t uid;
  };
  LP_ASSIGN(auto raw, conn.query_optional(
                          "SELECT m.account_id, f.path, mf.uid FROM messages m\n"
                          "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                          "mf.folder_id\n"
                          "WHERE m.id = ?1 AND mf.uid IS NOT NULL LIMIT 1",
                          [](const db::Row& r) {
                            return Raw{r.int64(0), r.text(1), r.int64(2)};
                          },
                          message_id));
  if (!raw) return std::optional<MessageLocation>{};
  LP_ASSIGN(auto uid, checked_uid(raw->uid));
  return std::optional<MessageLocation>(MessageLocation{raw->account_id, std::move(raw->path), *uid});
}

// Unlike message_location, this also answers placements without a UID, and callers must check uid
// before using it. A preferred folder that does not hold the message is no error; the second query
// then takes any placement. None means the message has no placement, even if its messages row
// still exists.
Result<std::optional<MessageLocationWithRole>> message_location_with_role(db::Connection& conn, int64_t message_id,
                                                                          std::optional<int64_t> preferred_folder_id) {
  struct Raw {
    MessageLocationWithRole location;
    std::optional<int64_t> uid;
  };
  // The UID is kept raw beside the location because its range check can fail, and that happens
  // only after the row has been read.
  auto read = [](const db::Row& r) { return Raw{{r.int64(0), r.int64(1), r.text(2), r.text(3), {}}, r.opt_int64(4)}; };
  std::optional<Raw> raw;
  if (preferred_folder_id) {
    LP_ASSIGN(raw, conn.query_optional("SELECT m.account_id, f.id, f.path, f.role, mf.uid FROM messages m "
                                       "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                                       "mf.folder_id WHERE m.id = ?1 AND mf.folder_id = ?2",
                                       read, message_id, *preferred_folder_id));
  }
  if (!raw) {
    LP_ASSIGN(raw, conn.query_optional("SELECT m.account_id, f.id, f.path, f.role, mf.uid FROM messages m "
                                       "JOIN message_folders mf ON mf.message_id = m.id JOIN folders f ON f.id = "
                                       "mf.folder_id WHERE m.id = ?1 LIMIT 1",
                                       read, message_id));
  }
  if (!raw) return std::optional<MessageLocationWithRole>{};
  LP_ASSIGN(raw->location.uid, checked_uid(raw->uid));
  return std::optional<MessageLocationWithRole>(std::move(raw->location));
}

// A missing folder is a failure here, not none; move_message passes it through or_gone to give it
// a proper message.
Result<FolderAccountAndPath> folder_account_and_path(db::Connection& conn, int64_t folder_id) {
  return conn.query_row(
      "SELECT account_id, path FROM folders WHERE id = ?1",
      [](const db::Row& r) {
        return FolderAccountAndPath{r.int64(0), r.text(1)};
      },
      folder_id);
}

Status move_message_locally(db::Connection& conn, int64_t message_id, int64_t from_folder_id, int64_t to_folder_id,
                            std::optional<uint32_t> uid) {
  LP_ASSIGN(bool already_there,
            conn.query_row(
                "SELECT EXISTS (SELECT 1 FROM message_folders WHERE message_id = ?1 AND folder_id = ?2)",
                [](const db::Row& r) { return r.boolean(0); }, message_id, to_folder_id));
  // A message in folders 1 and 2 that moves from 1 to 2 just loses its placement in 1; the one in
  // 2 keeps its own UID and the given uid goes unused. When both folders are the same, deleting
  // would remove the placement itself, so that case takes the update and only sets the UID.
  if (already_there && from_folder_id != to_folder_id) {
    LP_TRY(conn.execute("DELETE FROM message_folders WHERE message_id = ?1 AND folder_id = ?2", message_id,
                        from_folder_id));
  } else {
    // None writes NULL, which marks the copy as waiting for the server; an undo passes the old UID
    // to put it back.
    LP_TRY(conn.execute("UPDATE message_folders SET folder_id = ?3, uid = ?4 WHERE message_id = ?1 AND folder_id = ?2",
                        message_id, from_folder_id, to_folder_id, uid));
  }
  LP_TRY(conn.execute("UPDATE messages SET pinned = 0 WHERE id = ?1", message_id));
  return {};
}

Result<int64_t> stored_message_size(db::Connection& conn, int64_t message_id) {
  LP_ASSIGN(auto size, conn.query_optional(
                           "SELECT size FROM messages WHERE id = ?1", [](const db::Row& r) { return r.int64(0); },
                           message_id));
  // An unknown message counts as size 0.
  return size.value_or(0);
}

// EXISTS yields a row in either case, so an unknown message answers false, not an error.
Result<bool> has_body(db::Connection& conn, int64_t message_id) {
  return conn.query_row(
      "SELECT EXISTS (SELECT 1 FROM bodies WHERE message_id = ?1)", [](const db::Row& r) { return r.boolean(0); },
      message_id);
}

}  // namespace larkpost::store
