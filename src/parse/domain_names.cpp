/*
 * Converts domain names label by label between Unicode and their xn-- spelling, with a punycode
 * encoder and decoder that share adapt() and the same digit alphabet. The functions that take a
 * whole domain split it at the dots and join the converted labels again. decoded_label runs the
 * decoder and then the encoder to accept only exact spellings, and SpelledAddressText relies on it
 * to choose which labels to hide before an address is parsed and to put back afterwards.
 */
#include "parse/domain_names.h"

#include "core/utf8.h"
#include "parse/text.h"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace larkpost::parse {
namespace {

constexpr char32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

// Picks the bias for the next number from the size of the last delta, so that numbers of a similar
// size take few digits. Encoder and decoder must pass the same delta and count at each step, or
// their thresholds drift apart and the rest of the label reads differently.
char32_t adapt(char32_t delta, char32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  char32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit(char32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// RFC 3492 encoding of one label; nothing when the arithmetic would overflow.
std::optional<std::string> punycode(const std::u32string& label) {
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const size_t basic = out.size();
  size_t handled = basic;
  // Without basic characters no delimiter is written; the decoder then finds no hyphen and reads
  // digits from the start.
  if (basic > 0) out += '-';
  char32_t n = kInitialN, bias = kInitialBias;
  uint64_t delta = 0;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    // Raising n by one passes over handled + 1 insertion places. For "bücher", n goes from 128 to
    // 252 with 5 characters handled, so delta is 124 * 6 = 744; the "b" before the "ü" makes it
    // 745, written "kva", and the label becomes "bcher-kva".
    delta += uint64_t{m - n} * (handled + 1);
    if (delta > 0xFFFFFFFFu) return std::nullopt;
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > 0xFFFFFFFFu) return std::nullopt;
      if (c != n) continue;
      auto q = static_cast<char32_t>(delta);
      // Digits go out lowest first, and one below its threshold t ends the number, so numbers need
      // no separator. For 745 at bias 72 the thresholds are 1, 1 and 26, giving the digits 10, 21
      // and 0.
      for (char32_t k = kBase;; k += kBase) {
        const char32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(static_cast<char32_t>(delta), static_cast<char32_t>(handled + 1), handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// RFC 3492 decoding of the text after "xn--"; nothing for a malformed one (a character that is no
// digit, a number cut short, an overflow, a non-basic character before the delimiter).
std::optional<std::u32string> punycode_decode(std::string_view encoded) {
  std::u32string out;
  // The last hyphen is the delimiter, because the basic characters may contain hyphens themselves.
  // A sole hyphen at the very start is not taken as one and fails below as a digit.
  const size_t delimiter = encoded.rfind('-');
  size_t pos = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (char c : encoded.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(c);
    }
    pos = delimiter + 1;
  }
  uint64_t n = kInitialN, i = 0;
  char32_t bias = kInitialBias;
  while (pos < encoded.size()) {
    const uint64_t old_i = i;
    uint64_t weight = 1;
    for (char32_t k = kBase;; k += kBase) {
      if (pos >= encoded.size()) return std::nullopt;
      const int value = digit_value(encoded[pos++]);
      if (value < 0) return std::nullopt;
      i += static_cast<uint64_t>(value) * weight;
      // With i and weight held to 31 bits, the next 64-bit product cannot overflow and the casts
      // to char32_t lose nothing.
      if (i > 0x7FFFFFFF) return std::nullopt;
      const char32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (static_cast<char32_t>(value) < t) break;
      weight *= kBase - t;
      if (weight > 0x7FFFFFFF) return std::nullopt;
    }
    const uint64_t points = out.size() + 1;
    // After an insertion i is at least 1, so old_i is 0 for the first number alone, matching the
    // encoder's handled == basic.
    bias = adapt(static_cast<char32_t>(i - old_i), static_cast<char32_t>(points), old_i == 0);
    // One number carries both the character and its place: the quotient raises n, the remainder is
    // the position. In "bcher-kva", 745 over 6 places gives 124 and 1, so 128 + 124 = 252, "ü",
    // goes in after the "b".
    n += i / points;
    i %= points;
    // Surrogates and values past the Unicode range are no characters and could not be written as
    // UTF-8.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    i += utf8_unit_length(text, i, &c);
    out += c;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An ASCII label, an xn-- one included, is only lower-cased. Any other is lower-cased before
// encoding, so that capitals do not change the result; if encoding overflows, the label comes back
// as it was.
std::string ascii_label(std::string_view label) {
  if (is_ascii(label)) return ascii_lower(label);
  gchar* lower = g_utf8_strdown(label.data(), static_cast<gssize>(label.size()));
  std::optional<std::string> encoded = punycode(code_points(lower ? lower : ""));
  g_free(lower);
  return encoded ? "xn--" + *encoded : std::string(label);
}

// What a decoded label of a real domain holds: letters, marks, digits and hyphens.
bool readable_label(std::string_view label) {
  for (char32_t c : code_points(label)) {
    if (c == '-' || g_unichar_isalnum(c) || g_unichar_ismark(c)) continue;
    return false;
  }
  return true;
}

bool is_label_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || g_ascii_isalnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

template <class F>
std::string map_labels(std::string_view domain, F&& f) {
  std::string out;
  bool first = true;
  for (std::string_view label : split_on(domain, '.')) {
    if (!first) out += '.';
    first = false;
    out += f(label);
  }
  return out;
}

}  // namespace

std::string ascii_domain(std::string_view domain) {
  return map_labels(domain, [](std::string_view label) { return ascii_label(label); });
}

std::string readable_domain(std::string_view domain) {
  return map_labels(domain, [](std::string_view label) {
    // ASCII labels keep their letter case, and xn-- labels are not decoded here.
    return is_ascii(label) || readable_label(label) ? std::string(label) : ascii_label(label);
  });
}

std::optional<std::string> decoded_label(std::string_view label) {
  if (label.size() <= 4 || !starts_with_ascii_nocase(label, "xn--")) return std::nullopt;
  auto decoded = punycode_decode(label.substr(4));
  if (!decoded) return std::nullopt;
  // Only the one spelling that encoding gives back is the label's: any other (an underscore read as a
  // digit, a number written with extra digits) is a different name that a lenient decoder confuses
  // with it.
  const auto encoded = punycode(*decoded);
  // Letter case is ignored because punycode digits may be written in capitals, while the encoder
  // writes small letters.
  if (!encoded || !iequals_ascii(*encoded, label.substr(4))) return std::nullopt;
  std::string text;
  for (char32_t c : *decoded) append_utf8(text, c);
  // A domain's labels are written in lower case; a label read into capitals is no name's.
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  const bool lower_case = lower && text == lower;
  g_free(lower);
  // The ASCII test catches labels that survive the round trip without needing punycode: "xn--abc-"
  // decodes to "abc", which encodes to "abc-" again.
  if (is_ascii(text) || !lower_case || !readable_label(text)) return std::nullopt;
  return text;
}

SpelledAddressText::SpelledAddressText(std::string_view raw) : text_(raw) {
  for (size_t at = text_.find("xn--"); at != std::string::npos; at = text_.find("xn--", at + 4)) {
    if (at > 0 && is_label_character(text_[at - 1])) continue;  // inside a longer word
    size_t end = at;
    while (end < text_.size() && text_[end] != '.' && is_label_character(text_[end])) ++end;
    const std::string_view label = std::string_view(text_).substr(at, end - at);
    if (decoded_label(label)) continue;
    // The label is copied before the replacement, which overwrites the text the view points into.
    // Both prefixes are four bytes long, so positions in the text stay valid.
    kept_.emplace_back(label);
    text_.replace(at, 4, "XN--");
  }
}

// Changes only the prefix of the labels that were hidden. A label kept twice does no harm, as its
// second pass finds nothing left to change.
std::string SpelledAddressText::restore(std::string text) const {
  for (const std::string& label : kept_) {
    const std::string hidden = "XN--" + label.substr(4);
    for (size_t at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + label.size())) {
      text.replace(at, 4, "xn--");
    }
  }
  return text;
}

std::string readable_address(std::string_view address) {
  // The last "@" is the separator, since a quoted local part may contain others.
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, at + 1)) + readable_domain(address.substr(at + 1));
}

}  // namespace larkpost::parse
