#pragma once
// The one writer of outgoing mail: the finished MIME message and its envelope, for sending, for
// the draft copy on the server and for unsubscribing by mail. No value reaches the header as
// written: text is cleaned of control characters and encoded, ids and file names are checked or
// encoded, so no value can start a header line of its own.
#include "core/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::smtp {

struct OutgoingAttachment {
  std::string name;  // the file name, or the Content-ID of an inline picture
  std::string content_type;
  std::string data;
};

struct OutgoingMessage {
  std::string from_name{};
  std::string from_address{};
  std::string to{};
  std::string cc{};
  std::string bcc{};
  std::string subject{};
  std::string html{};
  std::vector<OutgoingAttachment> attachments{};
  std::vector<OutgoingAttachment> inline_images{};
  std::optional<std::string> in_reply_to{};
  std::optional<std::string> references{};
  std::optional<std::string> message_id{};
  bool draft_copy = false;
};

struct BuiltMessage {
  std::string raw;
  std::string mail_from;
  std::vector<std::string> recipients;  // To, then Cc, then Bcc, as typed; duplicates stay
};

struct Mailbox {
  std::string name;  // empty when the entry has no display name
  std::string address;
};

// Send mode refuses the first entry that is not a mailbox; lenient mode drops it.
Result<std::vector<Mailbox>> parse_recipient_list(std::string_view text, bool lenient);

// A bare address: local part, "@", domain, split at the last "@".
Status check_bare_address(std::string_view address);

// 32 random hexadecimal digits, "@", and the domain of `address` (the text after its last "@"),
// or "larkpost.local" when it has none.
Result<std::string> generate_message_id(std::string_view address);

Result<BuiltMessage> build_outgoing_message(
    const OutgoingMessage& message, std::chrono::system_clock::time_point built_at = std::chrono::system_clock::now());

// The moment of the Date header that the builder wrote into `raw`, or none when the message has
// no Date header of that form (one written by an older version in the process's locale, say).
std::optional<std::chrono::sys_seconds> built_date(std::string_view raw);
// `raw` with its Date header saying `at`; a message without a Date header gets none.
std::string with_date(std::string_view raw, std::chrono::system_clock::time_point at);

// The MIME type of an attached file, from its extension.
std::string content_type_for_name(std::string_view name);

// A base64 data URL of a PNG, JPEG or GIF picture: (media type, bytes).
Result<std::pair<std::string, std::string>> split_data_url(std::string_view url);

inline constexpr std::string_view kNotAPicture = "The picture must be a PNG, JPEG or GIF image.";

}  // namespace larkpost::smtp
