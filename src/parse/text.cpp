/*
 * Splits, trims, compares and shortens UTF-8 text for the parsing code. Functions that return
 * string_view point into their argument, so the caller must keep that text alive; the others
 * return new strings or plain values. Case handling covers ASCII letters only and does not depend
 * on the locale, which suits header names and schemes and leaves multi-byte characters untouched.
 */
#include "parse/text.h"

#include "core/utf8.h"

#include <glib.h>

namespace larkpost::parse {
bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // U+2000 to U+200A are the fixed-width spaces. The zero-width space U+200B lies just outside
    // and counts as part of a word.
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// start marks the open word, or npos between words. Runs of space therefore yield no empty words,
// and blank text gives an empty list, so callers must test before using front().
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const size_t len = utf8_unit_length(text, pos, &c);
    const bool space = is_unicode_space(c);
    if (space) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Empty parts are kept: "a;;b" gives "a", "" and "b". Even empty text gives one empty part, so
// front() is valid on the result.
std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

size_t count_chars(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted: "né" has
    // three bytes and gives 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // A character is at most four bytes long.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

std::string shortened(std::string_view text, size_t max_bytes) {
  constexpr std::string_view kEllipsis = "\u2026";
  if (text.size() <= max_bytes) return std::string(text);
  // The ellipsis takes three bytes of the limit: "abcdef" at 5 gives "ab" and the ellipsis.
  // max_bytes must be at least 3, since the subtraction is unsigned.
  std::string out(utf8_prefix(text, max_bytes - kEllipsis.size()));
  out += kEllipsis;
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace larkpost::parse
