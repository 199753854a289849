#pragma once
// HTML parsed by gumbo under the limits that keep an old parser safe on hostile input: a size
// cap, no error list, and every node freed in one sweep instead of gumbo's recursive teardown.
#include <gumbo.h>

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
  // True when the HTML was longer than the cap and only its start was parsed.
  bool cut() const { return cut_; }

 private:
  struct Block;
  static void* allocate(void* self, size_t size);
  static void release(void* self, void* ptr);

  std::string html_;
  Block* blocks_ = nullptr;
  GumboOutput* output_ = nullptr;
  bool cut_ = false;
};

// The element's lower-case tag name, also for tags gumbo does not know.
std::string element_name(const GumboNode* node);

// The text a reader sees in the HTML: blocks on their own lines, white space collapsed, no
// scripts, styles or head content.
std::string html_to_text(std::string_view html);

}  // namespace larkpost::parse
