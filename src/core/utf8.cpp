/*
 * Decodes, checks, repairs and writes UTF-8. `utf8_sequence_length` is the one strict decoder, on
 * which validation, repair and `utf8_unit_length` all rely; where it answers 0,
 * `utf8_invalid_length` tells how far to skip, at least one byte, so the repair loop makes
 * progress. Both read the byte at `i` without a bounds check, so callers keep `i` below the text's
 * size.
 */
#include "core/utf8.h"

namespace larkpost {
namespace {

// The bounds of the second byte of a sequence after `lead` (Table 3-7 of the Unicode Standard);
// every later continuation byte lies in 80..BF.
struct SecondByte {
  unsigned char low = 0x80, high = 0xBF;
};

// The narrower bounds rule out overlong forms after E0 and F0, surrogates after ED and values past
// U+10FFFF after F4.
SecondByte second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {};
  }
}

size_t sequence_length_of_lead(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, so they get 0, as do stray continuation bytes and
  // F5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

size_t utf8_sequence_length(std::string_view text, size_t i, char32_t* code_point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const size_t length = sequence_length_of_lead(lead);
  if (length == 0 || i + length > text.size()) return 0;
  if (length == 1) {
    if (code_point) *code_point = lead;
    return 1;
  }
  const SecondByte second = second_byte_range(lead);
  if (byte(i + 1) < second.low || byte(i + 1) > second.high) return 0;
  // Keeps the lead's payload bits: three bytes give the mask 0x0F, so E2 82 AC starts at 2, grows
  // to 0x82 and ends as 0x20AC.
  char32_t value = lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (code_point) *code_point = value;
  return length;
}

size_t utf8_invalid_length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const size_t length = sequence_length_of_lead(lead);
  if (length < 2) return 1;
  size_t k = 1;
  if (i + k < text.size()) {
    const SecondByte second = second_byte_range(lead);
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next >= second.low && next <= second.high) ++k;
  }
  // A second byte out of range is left for the next call: ED A0 80 yields three units of one byte.
  if (k == 1) return 1;
  while (k < length && i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80) ++k;
  return k;
}

size_t utf8_unit_length(std::string_view text, size_t i, char32_t* code_point) {
  if (const size_t length = utf8_sequence_length(text, i, code_point)) return length;
  if (code_point) *code_point = 0xFFFD;
  return utf8_invalid_length(text, i);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t length = utf8_sequence_length(bytes, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t run = 0;  // start of the well-formed text not yet copied
  for (size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
    } else if (const size_t length = utf8_sequence_length(bytes, pos)) {
      pos += length;
    } else {
      // Copies the pending good run in one go: for "a", FF, "b" this appends "a" and the run
      // restarts at 2.
      out.append(bytes, run, pos - run);
      out += kReplacementCharacter;
      pos += utf8_invalid_length(bytes, pos);
      run = pos;
    }
  }
  out.append(bytes, run, bytes.size() - run);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace larkpost
