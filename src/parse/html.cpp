#include "parse/html.h"

#include "parse/text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace larkpost::parse {
namespace {

// What gumbo may allocate for one parse, counted with the allocator's own overhead: a budget per
// byte of input, with a floor for small input and a ceiling. The densest real HTML (a paragraph or
// a table cell every few bytes) takes about 130 bytes per byte of input, a newsletter about 15;
// only elements the parser re-opens again and again (formatting elements left open across
// thousands of blocks) take a tree beyond this.
constexpr size_t kTreeBytesPerInputByte = 160;
constexpr size_t kMinTreeBytes = size_t{1} << 20;
constexpr size_t kMaxTreeBytes = size_t{64} << 20;
// What malloc adds to every block besides our own header.
constexpr size_t kAllocationOverhead = 16;

}  // namespace

// Every allocation of one parse is linked into a list, so the whole tree is freed without
// following it (gumbo's own teardown recurses once per nesting level).
struct alignas(std::max_align_t) HtmlDocument::Block {
  Block* prev;
  Block* next;
};

void* HtmlDocument::allocate(void* self, size_t size) {
  auto* doc = static_cast<HtmlDocument*>(self);
  doc->allocated_ += sizeof(Block) + size + kAllocationOverhead;
  if (doc->allocated_ > doc->budget_) std::longjmp(doc->over_budget_, 1);
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
  if (!block) std::abort();  // gumbo has no way back from a failed allocation
  block->prev = nullptr;
  block->next = doc->blocks_;
  if (doc->blocks_) doc->blocks_->prev = block;
  doc->blocks_ = block;
  return block + 1;
}

void HtmlDocument::release(void* self, void* ptr) {
  if (!ptr) return;
  auto* doc = static_cast<HtmlDocument*>(self);
  Block* block = static_cast<Block*>(ptr) - 1;
  if (block->prev) block->prev->next = block->next;
  else doc->blocks_ = block->next;
  if (block->next) block->next->prev = block->prev;
  std::free(block);
}

namespace {

// Elements whose content the parser reads as text up to their end tag (in HTML content; inside SVG
// or MathML they hold markup).
bool is_raw_text(std::string_view name) {
  for (std::string_view raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
    if (name == raw) return true;
  }
  return false;
}

// Elements that never hold others, or whose end tag the parser implies: they add no depth.
bool is_flat(std::string_view name) {
  for (std::string_view flat :
       {"area",     "base",  "br",  "col", "embed", "hr",    "img",   "input", "link",     "meta",   "param",
        "source",   "track", "wbr", "p",   "li",    "dt",    "dd",    "tr",    "td",       "th",     "option",
        "optgroup", "rb",    "rt",  "rp",  "rtc",   "tbody", "thead", "tfoot", "colgroup", "caption"}) {
    if (name == flat) return true;
  }
  return false;
}

// The elements the parser re-opens in every later block when they were left open: the one way its
// tree can grow faster than its input.
constexpr std::array<std::string_view, 14> kFormattingElements = {
    "a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"};

// The element's place in kFormattingElements, or the list's size for any other element.
size_t formatting_index(std::string_view name) {
  return static_cast<size_t>(std::find(kFormattingElements.begin(), kFormattingElements.end(), name) -
                             kFormattingElements.begin());
}

// Formatting elements left open at once, counted by matching start and end tags within a table
// cell, beyond which the parse leaves formatting out from the start instead of finding out by
// its budget. Real mail closes what it opens, or leaves a handful open; the count does not follow
// the parser's rules exactly, so the budget still guards what it misses.
constexpr size_t kMaxOpenFormatting = 100;

// gumbo checks element scope by walking its stack of open elements, so very deep input costs
// time that grows with the square of its size. Start tags that would open elements beyond this
// depth are left out before parsing (their content stays). The count is approximate (it does not
// run the tree builder), which only matters for input this deep.
constexpr size_t kMaxParseDepth = 512;

// gumbo checks every new attribute name against the tag's earlier ones, so a tag with tens of
// thousands of attributes costs time that grows with the square of their number. No real mail
// comes near this bound; the attributes beyond it are left out. End tags keep none: the parser
// ignores them there.
constexpr size_t kMaxAttributesPerTag = 256;

// An attribute value longer than this is left out with its attribute: in mail such values are
// pictures written as data: URLs, which the sanitiser removes anyway, and they would otherwise use
// up the size cap before the text that follows them.
constexpr size_t kMaxAttributeValueBytes = 16 * 1024;

// Tags and text runs read before the rest is cut off. A 2 MB newsletter makes about 130,000; a
// denser page of the same size (a paragraph or a cell every few bytes) costs the parser several
// times as much for no more to read, and stops here.
constexpr size_t kMaxNodes = 200'000;

struct Attribute {
  size_t begin;  // the name's first byte
  size_t end;    // after the value (after its closing quote)
  size_t value_length;
};

struct Tag {
  std::vector<Attribute> attributes;
  size_t end;             // after the ">", or the end of the input
  size_t attributes_end;  // where the text after the last attribute starts
  bool self_closing = false;
  bool needs_rewrite = false;  // too many attributes, or an over-long value
  size_t dropped_bytes = 0;    // of the attributes left out
};

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads a tag's attributes from just after its name, as the HTML tokenizer does. `keep` is how
// many attributes are kept at most.
Tag read_tag(std::string_view html, size_t pos, size_t keep) {
  Tag tag;
  const size_t n = html.size();
  for (;;) {
    while (pos < n && (is_tag_space(html[pos]) || html[pos] == '/')) ++pos;
    tag.attributes_end = pos;
    if (pos >= n) break;
    if (html[pos] == '>') {
      tag.self_closing = pos > 0 && html[pos - 1] == '/';
      ++pos;
      break;
    }
    Attribute attribute{pos, pos, 0};
    // The first character of a name may be "="; the name ends at space, "/", ">" or "=".
    ++pos;
    while (pos < n && !is_tag_space(html[pos]) && html[pos] != '/' && html[pos] != '>' && html[pos] != '=') ++pos;
    size_t after_name = pos;
    while (pos < n && is_tag_space(html[pos])) ++pos;
    if (pos < n && html[pos] == '=') {
      ++pos;
      while (pos < n && is_tag_space(html[pos])) ++pos;
      if (pos < n && (html[pos] == '"' || html[pos] == '\'')) {
        const char quote = html[pos];
        size_t close = html.find(quote, pos + 1);
        close = close == std::string_view::npos ? n : close;
        attribute.value_length = close - pos - 1;
        pos = close < n ? close + 1 : n;
      } else {
        size_t start = pos;
        while (pos < n && !is_tag_space(html[pos]) && html[pos] != '>') ++pos;
        attribute.value_length = pos - start;
      }
      attribute.end = pos;
    } else {
      attribute.end = after_name;
      pos = after_name;
    }
    if (attribute.value_length > kMaxAttributeValueBytes || tag.attributes.size() >= keep) {
      tag.needs_rewrite = true;
      tag.dropped_bytes += attribute.end - attribute.begin;
    } else {
      tag.attributes.push_back(attribute);
    }
  }
  tag.end = pos;
  return tag;
}

// The tag as written, or rebuilt from the attributes that are kept.
std::string bounded_tag(std::string_view html, size_t open, size_t name_end, const Tag& tag) {
  if (!tag.needs_rewrite) return std::string(html.substr(open, tag.end - open));
  std::string out(html.substr(open, name_end - open));
  for (const Attribute& attribute : tag.attributes) {
    out += ' ';
    out.append(html.substr(attribute.begin, attribute.end - attribute.begin));
  }
  out.append(html.substr(tag.attributes_end, tag.end - tag.attributes_end));
  return out;
}

// Where a comment that opens at `open` ends: after "-->" or "--!>", where "<!-->" and "<!--->"
// already end, as the tokenizer reads them.
size_t comment_end(std::string_view html, size_t open) {
  size_t end = std::min(html.find("-->", open + 2), html.find("--!>", open + 4));
  if (end == std::string_view::npos) return html.size();
  return end + (html[end + 2] == '!' ? 4 : 3);
}

struct BoundedHtml {
  std::string html;
  bool cut = false;
  bool formatting_piles_up = false;  // more than kMaxOpenFormatting open at some point
};

// The input as the parser is given it: within the size cap (not counting the attributes left
// out) and the node bound, tags within the depth and attribute bounds, end tags without
// attributes, and, for `drop_formatting`, without any formatting element.
BoundedHtml bound_html(std::string_view html, bool drop_formatting) {
  BoundedHtml out;
  out.html.reserve(std::min(html.size(), kMaxHtmlBytes));
  size_t depth = 0;
  size_t foreign = 0;  // SVG and MathML elements open, where no element holds raw text
  size_t nodes = 0;
  std::array<size_t, kFormattingElements.size()> open_formatting{};
  size_t pos = 0;
  size_t skipped = 0;
  auto over_bounds = [&] {
    if (pos - skipped <= kMaxHtmlBytes && nodes <= kMaxNodes) return false;
    out.cut = true;
    return true;
  };
  while (pos < html.size()) {
    if (over_bounds()) return out;
    const size_t open = html.find('<', pos);
    if (open == std::string_view::npos || open + 1 >= html.size()) break;
    if (open > pos) ++nodes;
    out.html.append(html.substr(pos, open - pos));
    pos = open;
    if (html.substr(pos, 4) == "<!--") {
      const size_t end = comment_end(html, pos);
      out.html.append(html.substr(pos, end - pos));
      pos = end;
      ++nodes;
      continue;
    }
    const bool closing = html[pos + 1] == '/';
    const size_t name_start = pos + (closing ? 2 : 1);
    if (name_start >= html.size() || !g_ascii_isalpha(html[name_start])) {
      out.html += '<';
      ++pos;
      continue;
    }
    size_t name_end = name_start;
    while (name_end < html.size() && !is_tag_space(html[name_end]) && html[name_end] != '/' &&
           html[name_end] != '>') {
      ++name_end;
    }
    const std::string name = ascii_lower(html.substr(name_start, name_end - name_start));
    const Tag tag = read_tag(html, name_end, closing ? 0 : kMaxAttributesPerTag);
    pos = tag.end;
    skipped += tag.dropped_bytes;
    const size_t formatting = formatting_index(name);
    if (formatting < open_formatting.size()) {
      if (drop_formatting) continue;
      size_t& count = open_formatting[formatting];
      count = closing ? (count > 0 ? count - 1 : 0) : count + 1;
      size_t total = 0;
      for (size_t each : open_formatting) total += each;
      out.formatting_piles_up = out.formatting_piles_up || total > kMaxOpenFormatting;
    } else if (name == "td" || name == "th" || name == "caption" || name == "table") {
      // The parser closes what a cell opened together with the cell.
      open_formatting.fill(0);
    }
    // An end tag makes no node, but for a stray </p> or </br>, which the parser turns into an element.
    if (!closing || name == "p" || name == "br") ++nodes;
    if (closing) {
      if (!is_flat(name) && depth > 0) --depth;
      if ((name == "svg" || name == "math") && foreign > 0) --foreign;
      out.html.append(html.substr(open, name_end - open)).append(">");
      continue;
    }
    const std::string written = bounded_tag(html, open, name_end, tag);
    if (name == "plaintext" && foreign == 0) {
      out.html.append(written);
      out.html.append(html.substr(pos));
      return out;
    }
    if (is_raw_text(name) && foreign == 0) {
      size_t close = pos;
      for (;; ++close) {
        close = html.find("</", close);
        if (close == std::string_view::npos || starts_with_ascii_nocase(html.substr(close + 2), name)) break;
      }
      close = close == std::string_view::npos ? html.size() : close;
      out.html.append(written);
      out.html.append(html.substr(pos, close - pos));
      pos = close;
      continue;
    }
    if (is_flat(name) || tag.self_closing) {
      out.html.append(written);
    } else if (depth < kMaxParseDepth) {
      ++depth;
      if (name == "svg" || name == "math") ++foreign;
      out.html.append(written);
    }
  }
  if (!over_bounds() && pos < html.size()) out.html.append(html.substr(pos));
  return out;
}

}  // namespace

HtmlDocument::HtmlDocument(std::string_view input) {
  // The parse stops when the tree outgrows its budget (only formatting elements re-opened block
  // after block take it there); the second parse leaves the formatting elements out, so nothing
  // is re-opened and the tree stays in proportion to the input. Input that leaves a pile of them
  // open goes to the second parse at once.
  for (bool drop_formatting : {false, true}) {
    BoundedHtml bounded = bound_html(input, drop_formatting);
    if (bounded.formatting_piles_up) continue;
    // gumbo keeps pointers into the text it parsed; the member keeps it alive. The size cap
    // applies after over-long attribute values are gone, so a large picture does not push the
    // text out.
    html_ = std::move(bounded.html);
    cut_ = bounded.cut;
    if (html_.size() > kMaxHtmlBytes) {
      size_t cut = kMaxHtmlBytes;
      while (cut > 0 && (static_cast<unsigned char>(html_[cut]) & 0xC0) == 0x80) --cut;
      html_.resize(cut);
      cut_ = true;
    }
    if (parse()) return;
  }
  cut_ = true;
}

bool HtmlDocument::parse() {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlDocument::allocate;
  options.deallocator = &HtmlDocument::release;
  options.userdata = this;
  options.max_errors = 0;
  allocated_ = 0;
  budget_ = std::clamp(html_.size() * kTreeBytesPerInputByte, kMinTreeBytes, kMaxTreeBytes);
  // allocate() jumps back here when the tree outgrows its budget. gumbo is C and holds nothing
  // but memory from allocate(), all of which free_blocks() returns.
  if (setjmp(over_budget_) != 0) {
    free_blocks();
    output_ = nullptr;
    return false;
  }
  output_ = gumbo_parse_with_options(&options, html_.data(), html_.size());
  return true;
}

void HtmlDocument::free_blocks() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

HtmlDocument::~HtmlDocument() { free_blocks(); }

const GumboNode* HtmlDocument::body() const {
  const GumboNode* root = output_ ? output_->root : nullptr;
  if (!root || root->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboVector& children = root->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    auto* child = static_cast<const GumboNode*>(children.data[i]);
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
  }
  return nullptr;
}

std::string element_name(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return ascii_lower(std::string_view(piece.data, piece.length));
}

namespace {

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL: return true;
    default: return false;
  }
}

bool is_hidden(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return true;
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE: return true;
    default: return false;
  }
}

class TextWriter {
 public:
  void text(std::string_view s, bool preformatted) {
    for (char c : s) {
      bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (preformatted) {
        if (c == '\r') continue;
        flush_space();
        out_ += c;
      } else if (space) {
        pending_space_ = !out_.empty() && out_.back() != '\n';
      } else {
        flush_space();
        out_ += c;
      }
    }
  }
  void line_break() {
    pending_space_ = false;
    out_ += '\n';
  }
  // Starts a new line unless one just started, leaving at most one empty line between blocks.
  void block_edge() {
    pending_space_ = false;
    if (out_.empty() || out_.ends_with("\n\n")) return;
    out_ += '\n';
  }
  void cell_gap() { pending_space_ = !out_.empty() && out_.back() != '\n'; }
  std::string finish() {
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    return std::move(out_);
  }

 private:
  void flush_space() {
    if (pending_space_) out_ += ' ';
    pending_space_ = false;
  }
  std::string out_;
  bool pending_space_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) { return html_to_text(HtmlDocument(html)); }

std::string html_to_text(const HtmlDocument& document) {
  const GumboNode* body = document.body();
  if (!body) return document.cut() ? std::string(kCutNotice) : std::string();
  TextWriter writer;
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack{{body, 0}};
  int preformatted = 0;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboNode* node = frame.node;
    const GumboVector& children = node->v.element.children;
    if (frame.next == children.length) {
      GumboTag tag = node->v.element.tag;
      if (tag == GUMBO_TAG_PRE) --preformatted;
      if (is_block(tag)) writer.block_edge();
      if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) writer.cell_gap();
      stack.pop_back();
      continue;
    }
    auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: writer.text(child->v.text.text, preformatted > 0); break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (is_hidden(child)) break;
        GumboTag tag = child->v.element.tag;
        if (tag == GUMBO_TAG_BR) writer.line_break();
        if (is_block(tag)) writer.block_edge();
        if (tag == GUMBO_TAG_PRE) ++preformatted;
        stack.push_back({child, 0});
        break;
      }
      default: break;
    }
  }
  std::string text = make_valid_utf8(writer.finish());
  if (document.cut()) text.append("\n\n").append(kCutNotice);
  return text;
}

}  // namespace larkpost::parse
