#pragma once
// Address suggestions for the composer, and the record of addresses used that feeds them.
#include "db/connection.h"
#include "ipc/records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace larkpost::store {

// The most suggestions one call answers.
inline constexpr uint32_t kSuggestionLimit = 8;

ipc::ContactSuggestion read_contact_row(const db::Row& row);

// Contacts whose address or name contains the typed text (ASCII case ignored; % and _ typed are
// dropped, not used as wildcards), most used first, then most recently used.
Result<std::vector<ipc::ContactSuggestion>> query_contact_suggestions(db::Connection& conn, std::string_view typed,
                                                                      uint32_t limit);

// Adds `count` uses of the address at `time` (the caller holds the database lock). A text without
// an at sign is no address and is passed over; a name equal to the address is no name.
Status record_contact_use(db::Connection& conn, std::string_view name, std::string_view address, int64_t count,
                          int64_t time);

}  // namespace larkpost::store
