/*
 * Stores signatures and each account's default choices. The command bodies check and clean their
 * input, take the database lock and hand the connection to the query helpers, which rely on the
 * lock being held. The plain text is derived from the sanitised HTML, so the two forms of a
 * signature agree.
 */
#include "drafts/signatures.h"

#include "accounts/accounts.h"
#include "app/missing.h"
#include "core/unicode_text.h"
#include "parse/plain_text.h"
#include "parse/sanitize.h"
#include "smtp/outgoing.h"

namespace larkpost::drafts {
namespace {

constexpr std::string_view kSignatureGone = "This signature no longer exists.";

}  // namespace

Result<int64_t> upsert_signature(db::Connection& conn, const ipc::Signature& s, const std::string& plain) {
  // Id 0 marks a signature that has no row yet, so it goes straight to the insert.
  if (s.id != 0) {
    LP_ASSIGN(
        int64_t changed,
        conn.execute("UPDATE signatures SET name = ?2, html = ?3, plain = ?4, layout = ?5, image = ?6 WHERE id = ?1",
                     s.id, s.name, s.html, plain, s.layout, s.image));
    // SQLite counts a matched row as changed even when the values are the same, so saving without
    // edits does not insert a second signature.
    if (changed > 0) return s.id;
  }
  LP_TRY(conn.execute("INSERT INTO signatures (name, html, plain, layout, image) VALUES (?1, ?2, ?3, ?4, ?5)", s.name,
                      s.html, plain, s.layout, s.image));
  return conn.last_insert_rowid();
}

Result<std::vector<ipc::Signature>> query_signatures(db::Connection& conn) {
  // NOCASE folds ASCII letters only: "anna" comes before "Bea", but "Émile" comes after "Zoe".
  return conn.query_all("SELECT id, name, html, layout, image FROM signatures ORDER BY name COLLATE NOCASE",
                        [](const db::Row& r) {
                          return ipc::Signature{r.int64(0), r.text(1), r.text(2), r.text(3), r.text(4)};
                        });
}

Result<std::vector<ipc::SignatureDefaults>> query_signature_defaults(db::Connection& conn) {
  return conn.query_all("SELECT account_id, new_id, reply_id FROM signature_defaults", [](const db::Row& r) {
    return ipc::SignatureDefaults{r.int64(0), r.opt_int64(1), r.opt_int64(2)};
  });
}

Result<int64_t> save_signature(AppState& state, const ipc::Signature& signature) {
  if (trim_unicode(signature.name).empty()) return error("Give the signature a name.");
  ipc::Signature stored = signature;
  const bool placed = signature.layout == "above" || signature.layout == "left";
  // A layout that places a picture needs one: "left" without an image is stored as "text". An
  // unknown layout also becomes "text", though its image is kept.
  stored.layout = placed && !signature.image.empty() ? signature.layout : "text";
  if (!signature.image.empty()) {
    // Only the failure matters here: the split parts are dropped and the data URL is stored whole.
    LP_TRY(smtp::split_data_url(signature.image));
    if (signature.image.size() >= kPictureLimit) return error("The picture is too large. Choose a smaller one.");
  }
  stored.html = parse::sanitize_html(signature.html);
  // Locked only now, so checking and sanitising do not hold up other users of the database.
  auto db = state.db.lock();
  return upsert_signature(*db, stored, parse::html_to_plain(stored.html));
}

Result<std::vector<ipc::Signature>> list_signatures(AppState& state) {
  auto db = state.db.lock();
  return query_signatures(*db);
}

Status delete_signature(AppState& state, int64_t id) {
  auto db = state.db.lock();
  // An id that names no row succeeds as well, since the count of deleted rows is not looked at.
  LP_TRY(db->execute("DELETE FROM signatures WHERE id = ?1", id));
  return {};
}

Result<std::vector<ipc::SignatureDefaults>> signature_defaults(AppState& state) {
  auto db = state.db.lock();
  return query_signature_defaults(*db);
}

Status set_signature_defaults(AppState& state, const ipc::SignatureDefaults& d) {
  auto db = state.db.lock();
  // What the references would refuse, told in words rather than as the engine's constraint text.
  LP_TRY(or_gone(accounts::load_account_identity(*db, d.account_id), kAccountGone));
  for (const auto& id : {d.new_id, d.reply_id}) {
    if (!id) continue;
    LP_ASSIGN(bool exists, db->query_row(
                               "SELECT EXISTS (SELECT 1 FROM signatures WHERE id = ?1)",
                               [](const db::Row& r) { return r.boolean(0); }, *id));
    if (!exists) return gone(kSignatureGone);
  }
  // Both choices are replaced together, so a none in either one clears what the account had stored
  // for it.
  LP_TRY(
      db->execute("INSERT INTO signature_defaults (account_id, new_id, reply_id) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT (account_id) DO UPDATE SET new_id = excluded.new_id, reply_id = excluded.reply_id",
                  d.account_id, d.new_id, d.reply_id));
  return {};
}

}  // namespace larkpost::drafts
