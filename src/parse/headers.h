#pragma once
// Header blocks of newly fetched messages: sender, recipients, subject, date and first guesses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::parse {

// One mailbox of an address header; group members appear as mailboxes of their own.
struct MailAddress {
  std::optional<std::string> name;
  std::optional<std::string> address;
};
using AddressList = std::vector<MailAddress>;

struct FetchedHeaders {
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::string from_name;
  std::string from_address;
  std::string to_list;
  std::string cc_list;
  std::string to_addresses;
  std::string cc_addresses;
  std::string subject;
  std::optional<int64_t> date;
  bool focused = true;
  bool has_attachment = false;
  std::string auth;
  std::string unsubscribe;
};

// Accepts a header block or a whole message; never fails (unreadable bytes give empty texts).
FetchedHeaders parse_header_block(std::string_view bytes);

// Names (or the address where there is no name) joined with "; ".
std::string join_address_names(const std::optional<AddressList>& entries);
// Displays of the entries that have an address, joined with ", ".
std::string join_address_displays(const std::optional<AddressList>& entries);
// "Name <address>" or the bare address; nothing without an address.
std::optional<std::string> format_address_display(const MailAddress& entry);

}  // namespace larkpost::parse
