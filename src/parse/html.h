#pragma once
// HTML parsed by gumbo under the limits that keep an old parser safe on hostile input: a size
// cap, bounded nesting, attributes and node count, a budget for the tree, no error list, and every
// node freed in one sweep instead of gumbo's recursive teardown. Past a bound the rest of the
// input is cut off and `cut()` says so; the cost of a parse grows with the input, whatever its
// shape.
#include <gumbo.h>

#include <csetjmp>

#include <string>
#include <string_view>

namespace larkpost::parse {

// HTML beyond this many bytes is cut off before parsing: it bounds the parser's time and memory
// (gumbo spends a few hundred bytes per element).
inline constexpr size_t kMaxHtmlBytes = size_t{2} * 1024 * 1024;

class HtmlDocument {
 public:
  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // The body element, or null for a frameset document.
  const GumboNode* body() const;
  // True when only the start of the HTML was parsed.
  bool cut() const { return cut_; }

 private:
  struct Block;
  static void* allocate(void* self, size_t size);
  static void release(void* self, void* ptr);
  // Parses html_; false when the tree outgrew its budget (nothing is kept then).
  bool parse();
  void free_blocks();

  std::string html_;
  Block* blocks_ = nullptr;
  size_t allocated_ = 0;
  size_t budget_ = 0;
  std::jmp_buf over_budget_;
  GumboOutput* output_ = nullptr;
  bool cut_ = false;
};

// The element's lower-case tag name, also for tags gumbo does not know.
std::string element_name(const GumboNode* node);

// The text a reader sees in the HTML: blocks on their own lines, white space collapsed, no
// scripts, styles or head content; the cut notice ends it when the HTML was cut.
std::string html_to_text(const HtmlDocument& document);
std::string html_to_text(std::string_view html);

}  // namespace larkpost::parse
