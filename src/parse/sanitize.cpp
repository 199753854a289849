/*
 * Rebuilds a mail body from its parsed tree, writing only what the lists below allow, so markup
 * that is not recognised is left out by default. sanitize_html_with_references walks the tree and
 * hands each text and allowed element to a Serializer, which filters attributes and escapes values
 * as it appends. Disallowed elements lose their tags but keep their content, except script and
 * style, which go entirely. While writing, the serializer notes where each cid: image address
 * stands in the output, so those offsets hold only as long as the html string is unchanged.
 */
#include "parse/sanitize.h"

#include "core/utf8.h"

#include "parse/html.h"
#include "parse/sanitize_internal.h"
#include "parse/text.h"

#include <glib.h>
#include <algorithm>
#include <array>

#include <vector>

namespace larkpost::parse {
namespace {

// Elements nested deeper than this are written without their tags (their content stays): browsers
// flatten deep trees on their own, and a bounded depth keeps the result predictable.
constexpr size_t kMaxElementDepth = 200;

// Names must be lower-case, since contains compares exactly. An element that is added here and has
// no content must also be added to is_void, or it gets an end tag.
constexpr std::array<std::string_view, 75> kAllowedElements = {
    "a",       "abbr",   "acronym", "area",   "article",    "aside",    "b",       "bdi", "bdo",   "blockquote", "br",
    "caption", "center", "cite",    "code",   "col",        "colgroup", "data",    "dd",  "del",   "details",    "dfn",
    "div",     "dl",     "dt",      "em",     "figcaption", "figure",   "footer",  "h1",  "h2",    "h3",         "h4",
    "h5",      "h6",     "header",  "hgroup", "hr",         "i",        "img",     "ins", "kbd",   "li",         "map",
    "mark",    "nav",    "ol",      "p",      "pre",        "q",        "rp",      "rt",  "rtc",   "ruby",       "s",
    "samp",    "small",  "span",    "strike", "strong",     "sub",      "summary", "sup", "table", "tbody",      "td",
    "th",      "thead",  "time",    "tr",     "tt",         "u",        "ul",      "var", "wbr"};

// These are accepted on every allowed element. The style attribute passes here by name, and its
// declarations are filtered separately by filter_style_attribute.
constexpr std::array<std::string_view, 12> kGenericAttributes = {"lang",   "title",  "style",       "align",
                                                                 "valign", "width",  "height",      "bgcolor",
                                                                 "color",  "border", "cellpadding", "cellspacing"};

struct ElementAttributes {
  std::string_view element;
  std::vector<std::string_view> attributes;
};

// Attributes accepted on one element in addition to the generic ones. The static table is built on
// the first call and shared afterwards.
const std::vector<ElementAttributes>& element_attributes() {
  static const std::vector<ElementAttributes> table = {
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"ins", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", {"align", "char", "charoff"}},
      {"tfoot", {"align", "char", "charoff"}},
      {"thead", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
  };
  return table;
}

// Schemes without the colon, in lower case as url_scheme returns them. The cid scheme is what lets
// images point at parts of the same message.
constexpr std::array<std::string_view, 26> kUrlSchemes = {
    "bitcoin", "ftp",  "ftps",        "geo", "http", "https", "im",  "irc", "ircs", "magnet", "mailto", "mms",  "mx",
    "news",    "nntp", "openpgp4fpr", "sip", "sms",  "smsto", "ssh", "tel", "url",  "webcal", "wtai",   "xmpp", "cid"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool attribute_allowed(std::string_view element, std::string_view attribute) {
  if (contains(kGenericAttributes, attribute)) return true;
  for (const auto& entry : element_attributes()) {
    if (entry.element == element) {
      return std::find(entry.attributes.begin(), entry.attributes.end(), attribute) != entry.attributes.end();
    }
  }
  return false;
}

// An attribute that holds an address must be named here, or its value is written without the
// scheme check.
bool is_url_attribute(std::string_view attribute) {
  return attribute == "href" || attribute == "src" || attribute == "cite";
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme as a browser reads it (URL standard: outer controls and spaces and every tab or
// line break ignored), lower-cased; empty for a relative address.
std::string url_scheme(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  std::string scheme;
  for (char c : url) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme;
    // A scheme starts with a letter and may go on with digits, "+", "-" or ".". Any other
    // character before the colon makes the address relative: "a/b:c" stops at the slash and yields
    // an empty scheme.
    bool fits = is_ascii_alpha(c) || (!scheme.empty() && (is_ascii_digit(c) || c == '+' || c == '-' || c == '.'));
    if (!fits) return {};
    scheme += g_ascii_tolower(c);
  }
  return {};
}

// The address as a browser reads it: outer controls and spaces removed, and every tab and line
// break inside. Written in this form, a checker that looks at the value's start sees the scheme.
std::string clean_url(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string out;
  out.reserve(url.size());
  // "java\tscript:x" becomes "javascript:x", so the address that is checked is also the one that
  // is written.
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Relative addresses have no scheme and are allowed.
bool url_allowed(std::string_view url) {
  std::string scheme = url_scheme(url);
  return scheme.empty() || contains(kUrlSchemes, scheme);
}

// The first and last word are views into the same text, so the span between their outer ends is
// the trimmed text with its inner spaces kept. The result points into the argument.
std::string_view trim_unicode_space(std::string_view text) {
  auto words = split_words(text);
  if (words.empty()) return {};
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

// The ampersand is escaped as well, because the parser has already decoded character references: a
// literal "&lt;" shown to the reader must not turn into markup when the output is parsed again.
// Quotes need escaping only inside attribute values, which start_tag always puts in double quotes.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default:
        // C2 A0 is the UTF-8 form of the no-break space. Writing it as a reference keeps it
        // distinct from an ordinary space in the markup.
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += c;
        }
    }
  }
}

// Also inside SVG, whose script and style elements work as HTML's do.
bool dropped_with_content(std::string_view name) { return name == "script" || name == "style"; }

// Only HTML elements are written: an SVG or MathML element with the name of an allowed one (SVG
// has its own a, style and title) is not the element the list allows.
bool element_allowed(const GumboNode* node, std::string_view name) {
  return node->type == GUMBO_NODE_ELEMENT && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
         contains(kAllowedElements, name);
}

bool is_void(std::string_view element) {
  return element == "area" || element == "br" || element == "col" || element == "hr" || element == "img" ||
         element == "wbr";
}

// Appends to one growing string, so calls must come in document order. It does not check that tags
// are balanced; the tree walk has to pair each start_tag with its end_tag.
class Serializer {
 public:
  void start_tag(const std::string& name, const GumboVector& attributes) {
    out_.html += '<';
    out_.html += name;
    for (unsigned i = 0; i < attributes.length; ++i) {
      auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
      // Attributes of a foreign namespace, such as xlink:href, are left out, since the allow lists
      // speak only of plain HTML ones.
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      std::string_view attr_name = attribute->name;
      if (!attribute_allowed(name, attr_name)) continue;
      const bool url = is_url_attribute(attr_name);
      // The cleaned value must be used for both the check and the output. An address with a
      // refused scheme drops the whole attribute, while the element stays.
      const std::string value = url ? clean_url(attribute->value) : std::string(attribute->value);
      if (url && !url_allowed(value)) continue;
      std::string filtered = filter_style_attribute(name, attr_name, value);
      out_.html += ' ';
      out_.html += attr_name;
      out_.html += "=\"";
      // The position is taken after the opening quote, and the length counts escaped bytes, while
      // the id is kept unescaped. For <img src="cid:a&b"> at the start of the output, the offset
      // is 10, the length 11 for "cid:a&amp;b", and the id "a&b".
      size_t start = out_.html.size();
      append_escaped(out_.html, filtered, true);
      if (name == "img" && attr_name == "src" && filtered.starts_with("cid:")) {
        out_.cid_references.push_back({start, out_.html.size() - start, filtered.substr(4)});
      }
      out_.html += '"';
    }
    // No list allows rel, so a value from the mail is never written and this one cannot be a
    // duplicate.
    if (name == "a") out_.html += " rel=\"noopener noreferrer\"";
    out_.html += '>';
  }
  void end_tag(const std::string& name) {
    out_.html += "</";
    out_.html += name;
    out_.html += '>';
  }
  void text(std::string_view text) { append_escaped(out_.html, text, false); }
  // Closes the body with the note that it was cut.
  void cut_notice() {
    out_.html += "<p>";
    text(kCutNotice);
    out_.html += "</p>";
  }
  // Moves the result out, so it must be the last call on the serializer.
  SanitizedHtml finish() { return std::move(out_); }

 private:
  SanitizedHtml out_;
};

}  // namespace

bool css_declaration_allowed(std::string_view declaration) {
  // What a declaration may load (url(), image-set()) is left to the message frame's content
  // policy: its images load only from https, and only once the reader shows images.
  std::string property = ascii_lower(trim_unicode_space(declaration.substr(0, declaration.find(':'))));
  // An empty piece, such as the one after a trailing semicolon, is harmless and stays.
  if (property.empty()) return true;
  // Only plain letters and hyphens pass. A name spelled with a CSS escape contains a backslash and
  // is refused here, as it would slip past the comparison with "position" below.
  if (!std::all_of(property.begin(), property.end(), [](char c) { return c == '-' || (c >= 'a' && c <= 'z'); })) {
    return false;
  }
  return property != "position";
}

std::string filter_style_attribute(std::string_view, std::string_view attribute, std::string_view value) {
  if (attribute != "style") return std::string(value);
  // Comments go first, because a semicolon inside one would split a declaration in the wrong place
  // and a comment could hide part of a property name. A comment that is never closed takes the
  // rest of the value with it, as in CSS.
  std::string uncommented;
  for (size_t pos = 0; pos < value.size();) {
    size_t open = value.find("/*", pos);
    uncommented.append(value.substr(pos, open == std::string_view::npos ? std::string_view::npos : open - pos));
    if (open == std::string_view::npos) break;
    size_t close = value.find("*/", open + 2);
    if (close == std::string_view::npos) break;
    pos = close + 2;
  }
  std::string kept;
  // "color:red;position:fixed;top:0" gives "color:red;top:0". The flag, and not kept.empty(),
  // decides on the separator because the first kept declaration may itself be empty.
  bool first = true;
  for (std::string_view declaration : split_on(uncommented, ';')) {
    if (!css_declaration_allowed(declaration)) continue;
    if (!first) kept += ';';
    kept.append(declaration);
    first = false;
  }
  return kept;
}

SanitizedHtml sanitize_html_with_references(std::string_view html) {
  return sanitize_html_with_references(HtmlDocument(html));
}

SanitizedHtml sanitize_html_with_references(const HtmlDocument& document) {
  Serializer serializer;
  const GumboNode* body = document.body();
  // Even without a body the reader is told when the document was cut.
  if (!body) {
    if (document.cut()) serializer.cut_notice();
    return serializer.finish();
  }

  struct Frame {
    const GumboNode* node;
    unsigned next;
    std::string written;  // the tag name written for this element; empty when its tags are left out
  };
  // An explicit stack replaces recursion, so deeply nested mail cannot exhaust the call stack. The
  // body's own frame has an empty name: the result is a fragment without body tags.
  std::vector<Frame> stack{{body, 0, {}}};
  size_t depth = 0;  // elements written and still open
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboVector& children = frame.node->v.element.children;
    if (frame.next == children.length) {
      // Void elements get no end tag but were counted when opened, so depth drops for them too.
      if (!frame.written.empty()) {
        if (!is_void(frame.written)) serializer.end_tag(frame.written);
        --depth;
      }
      stack.pop_back();
      continue;
    }
    // next is advanced before anything is pushed, because push_back may move the frames and leave
    // the frame reference dangling. The child pointer is unaffected, as it belongs to the parsed
    // tree.
    auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: serializer.text(child->v.text.text); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        std::string name = element_name(child);
        if (dropped_with_content(name)) break;
        if (element_allowed(child, name) && depth < kMaxElementDepth) {
          serializer.start_tag(name, child->v.element.attributes);
          ++depth;
        } else {
          // An empty name tells the closing step to write no end tag and leave depth alone. The
          // element is still pushed so that its children are visited.
          name.clear();
        }
        stack.push_back({child, 0, std::move(name)});
        break;
      }
      default:  // comments
        break;
    }
  }
  if (document.cut()) serializer.cut_notice();
  return serializer.finish();
}

std::string sanitize_html(std::string_view html) { return sanitize_html_with_references(html).html; }

}  // namespace larkpost::parse
