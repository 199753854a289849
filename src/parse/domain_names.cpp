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
  if (basic > 0) out += '-';
  char32_t n = kInitialN, bias = kInitialBias;
  uint64_t delta = 0;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    delta += uint64_t{m - n} * (handled + 1);
    if (delta > 0xFFFFFFFFu) return std::nullopt;
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > 0xFFFFFFFFu) return std::nullopt;
      if (c != n) continue;
      auto q = static_cast<char32_t>(delta);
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

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0xFFFD;
    const size_t length = utf8_sequence_length(text, i, &c);
    out += length == 0 ? char32_t{0xFFFD} : c;
    i += length == 0 ? 1 : length;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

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
    return is_ascii(label) || readable_label(label) ? std::string(label) : ascii_label(label);
  });
}

std::string readable_address(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, at + 1)) + readable_domain(address.substr(at + 1));
}

}  // namespace larkpost::parse
