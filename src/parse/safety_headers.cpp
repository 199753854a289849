/*
 * Reduces a message's authentication results and unsubscribe headers to two short texts, then
 * answers questions about them. Both parse_safety_headers and safety_texts end in
 * sender_check_text and unsubscribe_text, which return an empty string when they find nothing to
 * report. The later functions work on that output alone: sender_verified reads the check text, and
 * its answer is meant as the verified argument of unsubscribe_way. The label format built in
 * sender_check_text and the prefixes looked up in sender_verified must therefore change together.
 */
#include "parse/safety_headers.h"
#include "core/utf8.h"

#include "ipc/json_write.h"
#include "parse/addresses.h"
#include "parse/domain_names.h"
#include "parse/safety_headers_internal.h"
#include "parse/text.h"

#include <vector>

namespace larkpost::parse {
namespace {

// The top-level headers of that name whose raw value is valid UTF-8, in message order.
std::vector<std::string_view> readable_headers(const mime::Message& message, std::string_view name) {
  std::vector<std::string_view> values;
  for (GMimeHeader* header : message.headers()) {
    std::string_view raw = mime::header_raw_value(header);
    if (iequals_ascii(mime::header_name(header), name) && is_valid_utf8(raw)) values.push_back(raw);
  }
  return values;
}

// Comments and quoted strings can repeat what the sender wrote, so only the rest is read. A
// comment leaves one space per closed level, a quoted string an empty pair of quotes.
std::string strip_comments_and_quotes(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (depth > 0) {
      // A backslash takes the next character with it, here and inside quotes, so an escaped
      // bracket or quote mark neither opens nor closes anything. A comment left open swallows the
      // rest of the value.
      if (c == '\\') ++i;
      else if (c == '(') ++depth;
      else if (c == ')') {
        --depth;
        out += ' ';
      }
    } else if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '(') {
      depth = 1;
    } else if (c == '"') {
      out += "\"\"";
      quoted = true;
    } else {
      out += c;
    }
  }
  return out;
}

// A name made only of dots comes back empty, which domains_align refuses.
std::string_view trim_dots(std::string_view domain) {
  while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  return domain;
}

// The last @ is used because a quoted local part may hold one itself. Text without an @ is
// returned whole, so "@example.com" and "example.com" give the same domain.
std::string_view after_last_at(std::string_view text) {
  size_t at = text.rfind('@');
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The dot before the parent is what makes it a subdomain: for "mail.example.com" and "example.com"
// the index is 16 - 11 - 1 = 4, a dot, while "myexample.com" has an "e" at index 1. The size test
// must come first, as it keeps the unsigned index from wrapping.
bool ends_with_subdomain(std::string_view domain, std::string_view parent) {
  return domain.size() > parent.size() && domain.ends_with(parent) && domain[domain.size() - parent.size() - 1] == '.';
}

// Compared in their ASCII form: the From domain comes back decoded (münchen.de) while the
// signature names its xn-- form.
bool domains_align(std::string_view signing_text, std::string_view from_text) {
  const std::string signing_ascii = ascii_domain(trim_dots(signing_text));
  const std::string from_ascii = ascii_domain(trim_dots(from_text));
  std::string_view signing = signing_ascii, from = from_ascii;
  // Two missing domains would otherwise compare equal and count as aligned.
  if (signing.empty() || from.empty()) return false;
  return signing == from || ends_with_subdomain(from, signing) || ends_with_subdomain(signing, from);
}

std::string from_domain(const mime::Message& message) {
  auto from = first_from(message);
  if (!from || !from->address) return {};
  return ascii_lower(after_last_at(*from->address));
}

// More than one From header, or a From naming more than one mailbox: the receiving server may have
// checked another sender than the one the reader is shown, so its passes confirm nobody.
bool sender_is_ambiguous(const mime::Message& message) {
  size_t from_headers = 0;
  for (GMimeHeader* header : message.headers()) {
    if (iequals_ascii(mime::header_name(header), "From")) ++from_headers;
  }
  if (from_headers > 1) return true;
  auto from = address_header(message, "From");
  return from && from->size() > 1;
}

// The topmost Authentication-Results header is the one the receiving server wrote; those below it
// may come from anyone. When the topmost cannot be read, none is trusted in its place.
std::optional<std::string_view> topmost_header(const mime::Message& message, std::string_view name) {
  for (GMimeHeader* header : message.headers()) {
    if (!iequals_ascii(mime::header_name(header), name)) continue;
    std::string_view raw = mime::header_raw_value(header);
    if (!is_valid_utf8(raw)) return std::nullopt;
    return raw;
  }
  return std::nullopt;
}

// For a sender at example.com, "mx.example.net; spf=pass; dkim=fail header.d=other.example;
// dkim=pass header.d=mail.example.com" becomes "id=mx.example.net;spf=pass;dkim=pass". Everything
// is lower-cased before it is split, so the comparisons below can be exact.
std::string sender_check_text(const mime::Message& message) {
  auto header = topmost_header(message, "Authentication-Results");
  if (!header) return {};
  std::string value = ascii_lower(strip_comments_and_quotes(*header));

  // The first segment holds the server's name and each later one a check. The segments and their
  // words are views into value, which must stay alive and unchanged until the loop ends.
  std::vector<std::string_view> segments = split_on(value, ';');

  std::optional<std::string> server, spf, dkim, dmarc;
  auto first_words = split_words(segments.front());
  // A first word with "=" is a result and not a server name. The text then has no id, and
  // sender_verified answers false for it.
  if (!first_words.empty() && first_words.front().find('=') == std::string_view::npos) {
    server = std::string(utf8_prefix(first_words.front(), kMaxAuthServerBytes));
  }

  const std::string own_domain = from_domain(message);
  bool aligned = false;
  for (size_t s = 1; s < segments.size(); ++s) {
    auto words = split_words(segments[s]);
    if (words.empty()) continue;
    std::string_view word = words.front();
    size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view method = word.substr(0, eq);
    std::string_view rest = word.substr(eq + 1);
    std::string result;
    // Keeps only the leading letters of the result, so "none/x" gives "none". A result that starts
    // with something else is empty, and add leaves it out.
    for (char c : rest) {
      if (c < 'a' || c > 'z' || result.size() == kMaxAuthResultLetters) break;
      result += c;
    }
    if (method == "spf") {
      // The first spf result stands, and so does the first dmarc result; later ones are ignored.
      if (!spf) spf = result;
    } else if (method == "dmarc") {
      if (!dmarc) dmarc = result;
    } else if (method == "dkim") {
      // A message may carry several signatures, and one pass is enough. A failure is recorded only
      // while no dkim result is known, and a later pass replaces it.
      if (result != "pass") {
        if (!dkim) dkim = result;
        continue;
      }
      dkim = "pass";
      // The first header.d or header.i property settles the domain of this signature. The aligned
      // flag is kept across signatures, so one aligned pass is enough even when other passes name
      // foreign domains.
      for (size_t w = 1; w < words.size(); ++w) {
        std::string_view property = words[w];
        if (property.size() < 9) continue;
        if (property.starts_with("header.d=")) {
          aligned = aligned || domains_align(property.substr(9), own_domain);
          break;
        }
        if (property.starts_with("header.i=")) {
          aligned = aligned || domains_align(after_last_at(property.substr(9)), own_domain);
          break;
        }
      }
    }
  }
  // A signature that passes for an unrelated domain says nothing about the From address. The word
  // "unaligned" keeps that visible while failing the exact "dkim=pass" test in sender_verified.
  if (dkim == "pass" && !aligned) dkim = "unaligned";
  if (sender_is_ambiguous(message)) {
    if (dkim == "pass") dkim = "unaligned";
    // With dmarc gone, sender_verified falls back to dkim, which can no longer be "pass" at this
    // point, so the message stays unconfirmed.
    if (dmarc == "pass") dmarc.reset();
  }

  std::string text;
  auto add = [&](std::string_view label, const std::optional<std::string>& part) {
    if (!part || part->empty()) return;
    if (!text.empty()) text += ';';
    text.append(label).append(*part);
  };
  add("id=", server);
  add("spf=", spf);
  add("dkim=", dkim);
  add("dmarc=", dmarc);
  return text;
}

// A long address may be folded over several header lines; joining its words restores it.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) out.append(word);
  return out;
}

std::string unsubscribe_text(const mime::Message& message) {
  auto headers = readable_headers(message, "List-Unsubscribe");
  if (headers.empty()) return {};
  std::string_view value = headers.front();
  Unsubscribe record;
  for (size_t open = value.find('<'); open != std::string_view::npos;) {
    size_t next = value.find('<', open + 1);
    // The entry is cut at the next "<" before its ">" is looked for, so an entry that lacks the
    // closing bracket does not run into the one after it.
    std::string_view entry =
        value.substr(open + 1, next == std::string_view::npos ? std::string_view::npos : next - open - 1);
    entry = entry.substr(0, entry.find('>'));
    std::string address = without_white_space(entry);
    if (address.size() > kMaxUnsubscribeBytes) continue;  // a cut address would lead elsewhere
    if (starts_with_ascii_nocase(address, "https://")) {
      if (!record.https) record.https = address;
    } else if (starts_with_ascii_nocase(address, "mailto:")) {
      if (!record.mailto) record.mailto = address;
    }
    open = next;
  }
  if (!record.https && !record.mailto) return {};
  // One matching header is enough, in any letter case. The flag is set even when the offer has
  // only a mailto address; unsubscribe_way is what demands an https address with it.
  for (std::string_view post : readable_headers(message, "List-Unsubscribe-Post")) {
    if (ascii_lower(post).find("one-click") != std::string::npos) record.one_click = true;
  }
  return ipc::unsubscribe_to_json(record);
}

// The text after its first `count` characters, or none when it is shorter.
std::optional<std::string_view> drop_characters(std::string_view text, size_t count) {
  size_t i = 0;
  for (; count > 0; --count) {
    if (i >= text.size()) return std::nullopt;
    const size_t length = utf8_sequence_length(text, i);
    // A length of zero still moves on by one byte, so a malformed byte counts as one character and
    // the count keeps advancing through the text.
    i += length == 0 ? 1 : length;
  }
  return text.substr(i);
}

}  // namespace

SafetyTexts safety_texts(const mime::Message& message) {
  return SafetyTexts{sender_check_text(message), unsubscribe_text(message)};
}

// Bytes that cannot be parsed into a message give two empty texts.
SafetyTexts parse_safety_headers(std::string_view bytes) {
  auto message = mime::Message::parse(bytes);
  if (!message) return {};
  return safety_texts(*message);
}

// The order is the preference. An https offer that is unverified or does not ask for one-click
// falls back to mail when it has a mailto address, and to opening the link only when it has none.
std::optional<std::string> unsubscribe_way(const Unsubscribe& offer, bool verified) {
  if (offer.https && offer.one_click && verified) return "one-click";
  if (offer.mailto) return "mail";
  if (offer.https) return "link";
  return std::nullopt;
}

std::optional<std::string> unsubscribe_destination(const Unsubscribe& record, std::string_view kind) {
  const bool mail = kind == "mail";
  const std::optional<std::string>& address = mail ? record.mailto : record.https;
  if (!address) return std::nullopt;
  // The prefix is counted in characters, so a malformed address never cuts a character in two.
  const auto rest = drop_characters(*address, mail ? 7 : 8);  // "mailto:" or "https://"
  if (!rest) return std::nullopt;
  return std::string(rest->substr(0, rest->find_first_of(mail ? "?" : "/?#")));
}

// Without a configured server nothing is verified. The name is compared byte for byte with the id,
// which sender_check_text has lower-cased and cut to kMaxAuthServerBytes, so the caller's name
// must have that same form.
bool sender_verified(std::string_view auth, const std::optional<std::string>& server) {
  if (!server || server->empty()) return false;
  std::vector<std::string_view> parts = split_on(auth, ';');
  auto first_with = [&](std::string_view prefix) -> std::optional<std::string_view> {
    for (std::string_view part : parts) {
      if (part.starts_with(prefix)) return part;
    }
    return std::nullopt;
  };
  auto id = first_with("id=");
  if (!id || id->substr(3) != *server) return false;
  // A dmarc result decides alone when present: "dkim=pass;dmarc=fail" is not verified. The dkim
  // result counts only in its absence, and spf is never consulted.
  if (auto dmarc = first_with("dmarc=")) return *dmarc == "dmarc=pass";
  if (auto dkim = first_with("dkim=")) return *dkim == "dkim=pass";
  return false;
}

}  // namespace larkpost::parse
