#pragma once
// Named signatures, each sanitised rich text with an optional picture, and each account's choice
// of signature for new mail and for replies. Only stored here; the page places them into mail.
#include "app/app.h"
#include "core/result.h"
#include "db/connection.h"
#include "ipc/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace larkpost::drafts {

// A picture's data URL of this many characters or more is refused.
inline constexpr size_t kPictureLimit = 400'001;

// The caller holds the database lock. `signature` holds the layout to store and sanitised HTML.
// An id that names no row (the signature was deleted meanwhile) stores the signature as new, so
// the user's work is never answered as saved while nothing was stored.
Result<int64_t> upsert_signature(db::Connection& conn, const ipc::Signature& signature, const std::string& plain);
Result<std::vector<ipc::Signature>> query_signatures(db::Connection& conn);
Result<std::vector<ipc::SignatureDefaults>> query_signature_defaults(db::Connection& conn);

// Command bodies.
Result<int64_t> save_signature(AppState& state, const ipc::Signature& signature);
Result<std::vector<ipc::Signature>> list_signatures(AppState& state);
Status delete_signature(AppState& state, int64_t id);
Result<std::vector<ipc::SignatureDefaults>> signature_defaults(AppState& state);
Status set_signature_defaults(AppState& state, const ipc::SignatureDefaults& defaults);

}  // namespace larkpost::drafts
