#include "parse/plain_text.h"

#include "core/unicode_text.h"
#include "core/utf8.h"
#include "parse/html.h"
#include "parse/text.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

namespace larkpost::parse {

namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The named references of HTML are the parser's own table: a lone reference parsed as a document
// gives its text. Names repeat in practice, so answers are remembered.
std::string named_reference(std::string_view name) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::string> known;
  std::string key(name);
  {
    std::lock_guard g(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  std::string reference = "&" + key + ";";
  std::string decoded;
  HtmlDocument doc(reference);
  const GumboNode* body = doc.body();
  if (body && body->v.element.children.length == 1) {
    const auto* child = static_cast<const GumboNode*>(body->v.element.children.data[0]);
    if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) decoded = child->v.text.text;
  }
  // An unknown name stays as written, and the parser also reads a known name followed by other
  // letters, leaving them and the ';' behind; only the whole name counts.
  if (decoded.empty() || (decoded.size() > 1 && decoded.ends_with(';'))) decoded = reference;
  std::lock_guard g(mutex);
  if (known.size() < 4096) known.emplace(std::move(key), decoded);
  return decoded;
}

// The reference starting at `i` (which holds '&'): its text and its length, or length 0 when the
// text there is not a reference this function reads.
std::pair<std::string, size_t> character_reference(std::string_view html, size_t i) {
  size_t end = html.find(';', i + 1);
  if (end == std::string_view::npos || end == i + 1 || end - i > 40) return {"", 0};
  std::string_view body = html.substr(i + 1, end - i - 1);
  if (body[0] == '#') {
    bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return {"", 0};
    for (char c : digits)
      if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c)))
        return {"", 0};
    unsigned long value = std::strtoul(std::string(digits).c_str(), nullptr, hex ? 16 : 10);
    std::string out;
    bool scalar = value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    append_utf8(out, scalar ? static_cast<char32_t>(value) : U'\uFFFD');
    return {out, end - i + 1};
  }
  for (char c : body)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {"", 0};
  std::string decoded = named_reference(body);
  if (decoded.size() == body.size() + 2 && decoded.starts_with('&') && decoded.ends_with(';')) return {"", 0};
  return {decoded, end - i + 1};
}

// The tag name of the tag text between '<' and '>': "p", "/p", "br/".
std::string tag_name(std::string_view tag) {
  size_t i = tag.starts_with('/') ? 1 : 0;
  size_t end = i;
  while (end < tag.size() && !is_html_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  return ascii_lower(tag.substr(i, end - i));
}

bool is_dropped_element(std::string_view name) {
  return name == "head" || name == "style" || name == "script" || name == "template";
}

}  // namespace

std::string html_to_plain(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  bool pending_space = false;
  auto write = [&](std::string_view text) {
    if (pending_space) out += ' ';
    pending_space = false;
    out += text;
  };
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      size_t end = html.find('>', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      std::string name = tag_name(tag);
      i = end + 1;
      bool closing = tag.starts_with('/');
      if (name == "br" || (closing && name == "p")) {
        out += '\n';
        pending_space = false;
      } else if (!closing && is_dropped_element(name)) {
        // Skips to the matching closing tag, compared without regard to case.
        std::string lower = ascii_lower(html.substr(i));
        size_t close = lower.find("</" + name);
        if (close == std::string::npos) return trim_unicode(out);
        size_t close_end = html.find('>', i + close);
        i = close_end == std::string_view::npos ? html.size() : close_end + 1;
      }
      continue;
    }
    if (is_html_space(c)) {
      if (!out.empty() && out.back() != '\n') pending_space = true;
      ++i;
      continue;
    }
    if (c == '&') {
      auto [text, length] = character_reference(html, i);
      if (length) {
        write(text);
        i += length;
        continue;
      }
    }
    size_t end = i + 1;
    while (end < html.size() && html[end] != '<' && html[end] != '&' && !is_html_space(html[end])) ++end;
    write(html.substr(i, end - i));
    i = end;
  }
  return trim_unicode(out);
}

}  // namespace larkpost::parse
