// The HTML sanitiser and the text rendering on arbitrary input. Besides crashes it checks what a
// browser would build from the output: parsed again, it must hold no script-capable element, no
// foreign (SVG/MathML) content, no comment, no event handler and no javascript: or data: address
// (what a style loads is left to the message frame's content policy). The output must also stay in
// proportion to the input: a parser that re-opens elements block after block shows here first.
#include "parse/html.h"
#include "parse/sanitize.h"

#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  text.remove_prefix(i);
  if (text.size() < prefix.size()) return false;
  for (size_t j = 0; j < prefix.size(); ++j) {
    if ((text[j] | 0x20) != prefix[j]) return false;
  }
  return true;
}

bool forbidden_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET: return true;
    default: return false;
  }
}

// Attributes whose value a browser follows or loads; other values (lang, title, alt) are only text.
bool carries_address(std::string_view name) {
  for (std::string_view a : {"href", "src", "cite", "action", "formaction", "poster", "xlink:href", "data", "ping"})
    if (name == a) return true;
  return false;
}

void check_reparsed(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) __builtin_trap();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML || forbidden_tag(element.tag)) __builtin_trap();
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      std::string_view name = attribute->name;
      if (name.starts_with("on") || name == "srcset" || name == "background") __builtin_trap();
      if (carries_address(name) && (starts_with_nocase(attribute->value, "javascript:") ||
                                    starts_with_nocase(attribute->value, "data:"))) {
        __builtin_trap();
      }
    }
    for (unsigned i = 0; i < element.children.length; ++i)
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);  // the output nests at most a few hundred levels
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html(reinterpret_cast<const char*>(data), size);
  const std::string out = larkpost::parse::sanitize_html(html);
  // Escaping and the rel of every link make the output a few times the input at most; the floor
  // leaves room for a small input whose elements the parser re-opens until the tree's budget.
  if (out.size() > 40 * size + (size_t{2} << 20)) __builtin_trap();
  check_reparsed(out);
  larkpost::parse::html_to_text(html);
  return 0;
}
