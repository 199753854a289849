#include "parse/html.h"

#include "parse/text.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace larkpost::parse {

// Every allocation of one parse is linked into a list, so the whole tree is freed without
// following it (gumbo's own teardown recurses once per nesting level).
struct alignas(std::max_align_t) HtmlDocument::Block {
  Block* prev;
  Block* next;
};

void* HtmlDocument::allocate(void* self, size_t size) {
  auto* doc = static_cast<HtmlDocument*>(self);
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

HtmlDocument::HtmlDocument(std::string_view html) {
  if (html.size() > kMaxHtmlBytes) {
    size_t cut = kMaxHtmlBytes;
    while (cut > 0 && (static_cast<unsigned char>(html[cut]) & 0xC0) == 0x80) --cut;
    html = html.substr(0, cut);
  }
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &HtmlDocument::allocate;
  options.deallocator = &HtmlDocument::release;
  options.userdata = this;
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
}

HtmlDocument::~HtmlDocument() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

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
    case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION: case GUMBO_TAG_CENTER: case GUMBO_TAG_DD: case GUMBO_TAG_DETAILS: case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM: case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HR: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE: case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR: case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

bool is_hidden(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEMPLATE) return true;
  if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return true;
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE:
      return true;
    default:
      return false;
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

std::string html_to_text(std::string_view html) {
  HtmlDocument document(html);
  const GumboNode* body = document.body();
  if (!body) return {};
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
      case GUMBO_NODE_CDATA:
        writer.text(child->v.text.text, preformatted > 0);
        break;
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
      default:
        break;
    }
  }
  return make_valid_utf8(writer.finish());
}

}  // namespace larkpost::parse
