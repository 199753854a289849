#include "drafts/drafts.h"

#include "accounts/accounts.h"
#include "app/missing.h"
#include "app/sync_workers.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "parse/text.h"
#include "smtp/outgoing.h"
#include "store/clock.h"
#include "store/moves.h"
#include "store/pending_ops.h"

namespace larkpost::drafts {
namespace {

// Characters that a quoted IMAP search text, a header's angle brackets or the header line itself
// would not carry unchanged.
bool breaks_id(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\\' || c == '<' || c == '>' ||
         parse::is_unicode_space(c);
}

}  // namespace

std::optional<std::string> usable_message_id(std::string_view text) {
  const std::string trimmed = trim_unicode(text);
  std::string_view id = trimmed;
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  for (size_t i = 0; i < id.size();) {
    char32_t c = 0;
    const size_t length = utf8_sequence_length(id, i, &c);
    if (length == 0 || breaks_id(c)) return std::nullopt;
    i += length;
  }
  return std::string(id);
}

Result<std::optional<DraftRow>> load_draft(db::Connection& conn, int64_t draft_id) {
  return conn.query_optional(
      "SELECT account_id, content, message_id FROM drafts WHERE id = ?1",
      [](const db::Row& r) {
        return DraftRow{r.int64(0), r.text(1), r.opt_text(2)};
      },
      draft_id);
}

Result<int64_t> upsert_draft(db::Connection& conn, std::optional<int64_t> id, int64_t account_id,
                             const std::string& content, const std::string& message_id, int64_t now) {
  if (id) {
    LP_ASSIGN(auto stored, load_draft(conn, *id));
    // Its server copy lives in that account's Drafts folder and its upload is queued there: moved
    // to another account, the copy would stay behind with nothing left to replace or remove it.
    if (stored && stored->account_id != account_id) return error(ErrorKind::Permanent, std::string(kOtherAccount));
    if (stored) {
      LP_TRY(conn.execute("UPDATE drafts SET content = ?2, updated_at = ?3 WHERE id = ?1", *id, content, now));
      return *id;
    }
    // Deleted meanwhile (sent or discarded elsewhere): the user's text comes back as a new draft.
  }
  LP_TRY(conn.execute("INSERT INTO drafts (account_id, content, updated_at, message_id) VALUES (?1, ?2, ?3, ?4)",
                      account_id, content, now, message_id));
  return conn.last_insert_rowid();
}

Status replace_draft_upload_op(db::Connection& conn, int64_t account_id, int64_t draft_id, int64_t not_before) {
  LP_TRY(conn.execute("DELETE FROM pending_ops WHERE kind = 'draft-upload' AND json_extract(payload, '$.draftId') = ?1",
                      draft_id));
  LP_TRY(store::queue_pending_op(conn, account_id, store::DraftUploadOp{draft_id}, not_before));
  return {};
}

Result<std::vector<ipc::StoredDraft>> query_drafts(db::Connection& conn) {
  return conn.query_all("SELECT id, account_id, content, updated_at FROM drafts ORDER BY updated_at DESC",
                        [](const db::Row& r) {
                          return ipc::StoredDraft{r.int64(0), r.int64(1), r.text(2), r.int64(3)};
                        });
}

Result<std::optional<int64_t>> delete_draft_rows(db::Connection& conn, int64_t draft_id) {
  // One transaction: a row gone without its server removal queued would leave the server copy
  // for good.
  std::optional<int64_t> changed_account;
  LP_TRY(db::in_transaction(conn, [&]() -> Status {
    LP_ASSIGN(auto draft, load_draft(conn, draft_id));
    if (!draft) return {};
    LP_TRY(conn.execute("DELETE FROM drafts WHERE id = ?1", draft_id));
    LP_TRY(conn.execute(
        "DELETE FROM pending_ops WHERE kind = 'draft-upload' AND json_extract(payload, '$.draftId') = ?1", draft_id));
    LP_ASSIGN(auto folder, store::find_folder_by_role(conn, draft->account_id, "drafts"));
    const auto id = draft->message_id ? usable_message_id(*draft->message_id) : std::nullopt;
    if (!id || !folder) return {};
    LP_TRY(
        conn.execute("DELETE FROM messages WHERE account_id = ?1 AND message_id = ?2 AND id IN "
                     "(SELECT message_id FROM message_folders WHERE folder_id = ?3)",
                     draft->account_id, *id, folder->id));
    LP_TRY(store::queue_pending_op(conn, draft->account_id, store::DraftDeleteOp{*id, folder->path}, 0));
    changed_account = draft->account_id;
    return {};
  }));
  return changed_account;
}

Result<int64_t> save_draft(App& app, AppState& state, std::optional<int64_t> id, int64_t account_id,
                           const std::string& content, const std::optional<std::string>& message_id) {
  auto db = state.db.lock();
  // Looked up on every save, so a vanished account is told in words, not as a broken reference.
  LP_ASSIGN(auto account, or_gone(accounts::load_account_identity(*db, account_id), kAccountGone));
  std::optional<std::string> candidate = message_id ? usable_message_id(*message_id) : std::nullopt;
  if (!candidate) {
    LP_ASSIGN(candidate, smtp::generate_message_id(account.address));
  }
  const int64_t now = store::unix_now();
  // One transaction: the newest text is stored together with the upload that takes it to the
  // server, or neither is.
  int64_t draft_id = 0;
  LP_TRY(db::in_transaction(*db, [&]() -> Status {
    LP_ASSIGN(draft_id, upsert_draft(*db, id, account_id, content, *candidate, now));
    return replace_draft_upload_op(*db, account_id, draft_id, now + kUploadDelaySeconds);
  }));
  delayed_wake_task(app, {account_id}, kUploadWakeDelay);
  return draft_id;
}

Result<std::vector<ipc::StoredDraft>> list_drafts(AppState& state) {
  auto db = state.db.lock();
  return query_drafts(*db);
}

Status delete_draft(App& app, AppState& state, int64_t id) {
  auto db = state.db.lock();
  LP_ASSIGN(auto account_id, delete_draft_rows(*db, id));
  if (!account_id) return {};
  // The local copies are already gone from the lists; the page hears of it while the store still
  // agrees with what it is told.
  wake_sync_worker(state, *account_id);
  (void)app.emit("mail-changed", *account_id);
  return {};
}

}  // namespace larkpost::drafts
