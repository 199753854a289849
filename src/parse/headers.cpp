/*
 * Reads a header block through GMime into the plain fields of FetchedHeaders. parse_header_block
 * parses the bytes once and passes the message to small readers, which look up the last header of
 * a name and give nothing, or a default, when it is absent or unreadable, so one bad header does
 * not spoil the rest. Address headers have their malformed xn-- labels hidden before GMime parses
 * them and restored in flatten, and the resulting mailboxes are then joined into recipient texts
 * of bounded size.
 */
#include "parse/headers.h"

#include "parse/addresses.h"
#include "parse/domain_names.h"
#include "parse/safety_headers_internal.h"
#include "parse/text.h"

namespace larkpost::parse {
namespace {

// Null and the empty string both become nothing, so callers have a single case to test.
std::optional<std::string> non_empty(const char* text) {
  if (!text || !*text) return std::nullopt;
  return make_valid_utf8(text);
}

// Mailboxes in order, at most kMaxAddresses; a group gives its members (an empty group gives
// nothing). Labels the raw text kept from GMime get their spelling back.
AddressList flatten(InternetAddressList* list, const SpelledAddressText& spelled) {
  AddressList out;
  // An explicit stack of lists and positions keeps header order and lets groups nest without
  // recursion.
  std::vector<std::pair<InternetAddressList*, int>> stack{{list, 0}};
  while (!stack.empty() && out.size() < kMaxAddresses) {
    auto& [current, index] = stack.back();
    if (index >= internet_address_list_length(current)) {
      stack.pop_back();
      continue;
    }
    // The position moves on before a group is pushed: current and index refer into the stack, and
    // growing it may leave them dangling, so neither is used after the push.
    InternetAddress* entry = internet_address_list_get_address(current, index++);
    if (INTERNET_ADDRESS_IS_GROUP(entry)) {
      stack.emplace_back(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(entry)), 0);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(entry)) {
      auto address = non_empty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(entry)));
      if (address) address = readable_address(spelled.restore(std::move(*address)));
      // Measured after the spelling is restored. An over-long address is dropped whole, since a
      // shortened one would be a different address; the entry stays, with its name if it has one.
      if (address && address->size() > kMaxAddressBytes) address.reset();
      auto name = non_empty(internet_address_get_name(entry));
      // Hiding worked on the whole raw header, so a display name containing such a label needs
      // restoring too.
      if (name) name = shortened(spelled.restore(std::move(*name)), kMaxNameBytes);
      out.push_back(MailAddress{std::move(name), std::move(address)});
    }
  }
  return out;
}

// Message ids in header order, angle brackets removed.
std::vector<std::string> message_ids(const mime::Message& message, std::string_view name) {
  std::vector<std::string> ids;
  GMimeHeader* header = message.last_header(name);
  if (!header) return ids;
  std::string raw(mime::header_raw_value(header));
  if (GMimeReferences* refs = g_mime_references_parse(message.options(), raw.c_str())) {
    for (int i = 0; i < g_mime_references_length(refs); ++i) {
      auto id = non_empty(g_mime_references_get_message_id(refs, i));
      if (id && id->size() <= kMaxMessageIdBytes) ids.push_back(std::move(*id));
    }
    g_mime_references_free(refs);
  }
  // Also reached when the ids found were all empty or over-long, so the length bound is applied
  // again here.
  if (ids.empty()) {
    // A lone id written without angle brackets.
    if (char* id = g_mime_utils_decode_message_id(raw.c_str())) {
      auto text = non_empty(id);
      if (text && text->size() <= kMaxMessageIdBytes) ids.push_back(std::move(*text));
      g_free(id);
    }
  }
  return ids;
}

// The ids joined by one space, as many whole ids as fit in kMaxIdListBytes.
std::optional<std::string> joined_ids(const mime::Message& message, std::string_view name) {
  std::string out;
  for (const std::string& id : message_ids(message, name)) {
    // The first id that does not fit ends the list instead of being skipped, so the result is an
    // unbroken beginning. The space is counted even for the first id, where none is written.
    if (out.size() + 1 + id.size() > kMaxIdListBytes) break;
    if (!out.empty()) out += ' ';
    out += id;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<int64_t> header_date(const mime::Message& message) {
  GMimeHeader* header = message.last_header("Date");
  if (!header) return std::nullopt;
  const char* value = g_mime_header_get_value(header);
  if (!value) return std::nullopt;
  GDateTime* date = g_mime_utils_header_decode_date(value);
  if (!date) return std::nullopt;
  // Unix seconds, so the time zone written in the header no longer matters.
  int64_t seconds = g_date_time_to_unix(date);
  g_date_time_unref(date);
  return seconds;
}

// List-Unsubscribe counts by its mere presence, even when empty, while List-ID must hold some
// text. Precedence counts only for three words, in any letter case; a message with none of these
// signs passes as personal.
bool looks_personal(const mime::Message& message) {
  if (message.last_header("List-Unsubscribe")) return false;
  if (GMimeHeader* list_id = message.last_header("List-ID");
      list_id && !trim_ascii(mime::header_text(list_id)).empty()) {
    return false;
  }
  if (GMimeHeader* precedence = message.last_header("Precedence")) {
    std::string value = ascii_lower(trim_ascii(mime::header_text(precedence)));
    if (value == "bulk" || value == "list" || value == "junk") return false;
  }
  return true;
}

// Looks at the outermost type alone, which a bare header block can answer. A multipart/signed
// message that wraps a multipart/mixed part therefore gives false.
bool is_multipart_mixed(const mime::Message& message) {
  GMimeHeader* header = message.last_header("Content-Type");
  if (!header) return false;
  std::string raw(mime::header_raw_value(header));
  GMimeContentType* type = g_mime_content_type_parse(message.options(), raw.c_str());
  if (!type) return false;
  const char* media = g_mime_content_type_get_media_type(type);
  const char* subtype = g_mime_content_type_get_media_subtype(type);
  bool mixed = media && subtype && iequals_ascii(media, "multipart") && iequals_ascii(subtype, "mixed");
  g_object_unref(type);
  return mixed;
}

}  // namespace

std::optional<AddressList> address_header(const mime::Message& message, std::string_view name) {
  GMimeHeader* header = message.last_header(name);
  if (!header) return std::nullopt;
  // Must live until flatten has run, because it remembers which labels to restore.
  const SpelledAddressText spelled(mime::header_raw_value(header));
  InternetAddressList* list = internet_address_list_parse(message.options(), spelled.text().c_str());
  // A header that is present but unreadable gives an empty list, which callers can tell from an
  // absent one.
  if (!list) return AddressList{};
  AddressList out = flatten(list, spelled);
  g_object_unref(list);
  return out;
}

std::optional<MailAddress> first_from(const mime::Message& message) {
  auto from = address_header(message, "From");
  if (!from || from->empty()) return std::nullopt;
  // The first mailbox may have a name and no address; no later one is tried in its place.
  return from->front();
}

std::optional<std::string> format_address_display(const MailAddress& entry) {
  if (!entry.address) return std::nullopt;
  // A name that merely repeats the address is not shown twice.
  if (!entry.name || *entry.name == *entry.address) return *entry.address;
  std::string name = *entry.name;
  for (char& c : name) {
    // These characters could be read as the end of an entry or the start of an address once
    // entries are joined with commas. The name "Doe, Jane" comes out as "Doe  Jane", with two
    // spaces.
    if (c == ',' || c == ';' || c == '<' || c == '>' || c == '"') c = ' ';
  }
  return name + " <" + *entry.address + ">";
}

namespace {

// Appends the entry after the separator when both still fit in kMaxAddressListBytes; answers
// false once the list is full.
bool append_entry(std::string& out, std::string_view separator, std::string_view entry) {
  // The separator counts only when something precedes it, and on false the text is left unchanged.
  const size_t added = (out.empty() ? 0 : separator.size()) + entry.size();
  if (out.size() + added > kMaxAddressListBytes) return false;
  if (!out.empty()) out += separator;
  out += entry;
  return true;
}

}  // namespace

std::string join_address_names(const std::optional<AddressList>& entries) {
  std::string out;
  if (!entries) return out;
  for (const MailAddress& entry : *entries) {
    const auto& shown = entry.name ? entry.name : entry.address;
    // An entry with neither name nor address is skipped, but one that does not fit ends the list,
    // even if a shorter one follows.
    if (shown && !append_entry(out, "; ", *shown)) break;
  }
  return out;
}

std::string join_address_displays(const std::optional<AddressList>& entries) {
  std::string out;
  if (!entries) return out;
  for (const MailAddress& entry : *entries) {
    auto display = format_address_display(entry);
    // Entries without an address are left out here, though join_address_names may show them by
    // name, so the two texts can differ in length.
    if (display && !append_entry(out, ", ", *display)) break;
  }
  return out;
}

FetchedHeaders parse_header_block(std::string_view bytes) {
  FetchedHeaders out;
  auto message = mime::Message::parse(bytes);
  // The defaults stand for an unreadable block: empty texts, no date, focused true and no
  // attachment.
  if (!message) return out;

  // When the header yields several ids, the last one is kept.
  if (auto ids = message_ids(*message, "Message-ID"); !ids.empty()) out.message_id = ids.back();
  out.in_reply_to = joined_ids(*message, "In-Reply-To");
  out.references = joined_ids(*message, "References");

  // A sender without an address leaves both fields empty, even when a name was read; one without a
  // name shows the address as its name.
  if (auto from = first_from(*message); from && from->address) {
    out.from_address = *from->address;
    out.from_name = from->name ? *from->name : *from->address;
  }
  // Parsed once each and used for both the name texts and the address texts below.
  auto to = address_header(*message, "To");
  auto cc = address_header(*message, "Cc");
  out.to_list = join_address_names(to);
  out.cc_list = join_address_names(cc);
  out.to_addresses = join_address_displays(to);
  out.cc_addresses = join_address_displays(cc);

  if (GMimeHeader* subject = message->last_header("Subject")) {
    out.subject = shortened(mime::header_text(subject), kMaxSubjectBytes);
  }
  out.date = header_date(*message);
  out.focused = looks_personal(*message);
  out.has_attachment = is_multipart_mixed(*message);

  SafetyTexts safety = safety_texts(*message);
  out.auth = std::move(safety.auth);
  out.unsubscribe = std::move(safety.unsubscribe);
  return out;
}

}  // namespace larkpost::parse
