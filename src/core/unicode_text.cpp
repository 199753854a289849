/*
 * Trims, lower-cases and splits text by Unicode rules when it is valid UTF-8, and byte by byte by
 * ASCII rules otherwise, so bad bytes pass through unchanged. GLib's validation with a length also
 * rejects a NUL byte, so text holding one takes the ASCII path.
 */
#include "core/unicode_text.h"

#include <glib.h>

namespace larkpost {

std::string trim_unicode(std::string_view text) {
  // Text that is not valid UTF-8 has no Unicode white space to speak of: only ASCII is trimmed.
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (!g_utf8_validate(begin, static_cast<gssize>(text.size()), nullptr)) {
    while (begin < end && g_ascii_isspace(*begin)) ++begin;
    while (end > begin && g_ascii_isspace(end[-1])) --end;
    return std::string(begin, end);
  }
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    // Steps back a whole character, since white space such as U+3000 takes three bytes.
    const char* last = g_utf8_find_prev_char(begin, end);
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::string lowercase_unicode(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string lowered(text);
    for (char& c : lowered) c = g_ascii_tolower(c);
    return lowered;
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

std::string first_word_unicode(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr)) {
    size_t end = 0;
    while (end < trimmed.size() && !g_ascii_isspace(trimmed[end])) ++end;
    return trimmed.substr(0, end);
  }
  // Trimming first puts the word at the start; the terminating NUL ends the scan when no white
  // space follows.
  const char* p = trimmed.c_str();
  while (*p && !g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
  return std::string(trimmed.c_str(), p);
}

}  // namespace larkpost
