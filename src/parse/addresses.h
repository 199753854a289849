#pragma once
// Address headers read from a parsed message (shared by the header parser and the sender checks).
#include "parse/headers.h"
#include "parse/mime.h"

namespace larkpost::parse {

// The last header of that name as a flat list of mailboxes; nothing when the header is absent.
std::optional<AddressList> address_header(const mime::Message& message, std::string_view name);

// The first mailbox of the From header (in a group, the first member of the first group that
// has one), or nothing.
std::optional<MailAddress> first_from(const mime::Message& message);

}  // namespace larkpost::parse
