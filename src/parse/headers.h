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

// What is kept of a header block, bounds no genuine mail reaches; work stops at them too. A longer
// subject or name keeps its start and ends in "…"; a list keeps its first entries, whole.
inline constexpr size_t kMaxSubjectBytes = 4096;
inline constexpr size_t kMaxNameBytes = 512;           // one display name
inline constexpr size_t kMaxAddressBytes = 512;        // a longer address is not read as one
inline constexpr size_t kMaxAddresses = 1000;          // mailboxes read of one address header
inline constexpr size_t kMaxAddressListBytes = 64 * 1024;  // each of the four recipient texts
inline constexpr size_t kMaxMessageIdBytes = 998;      // a longer id is not read
inline constexpr size_t kMaxIdListBytes = 16 * 1024;   // In-Reply-To and References, whole ids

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
