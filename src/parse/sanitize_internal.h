#pragma once
#include <string>
#include <vector>

namespace larkpost::parse {

class HtmlDocument;

// An img src of the form "cid:<id>" in the sanitised HTML: where its value stands in the text.
struct CidReference {
  size_t offset;  // of the "cid:" that starts the attribute value
  size_t length;  // of the value as written (escaped)
  std::string id;
};

struct SanitizedHtml {
  std::string html;
  std::vector<CidReference> cid_references;  // in text order
};

SanitizedHtml sanitize_html_with_references(std::string_view html);
SanitizedHtml sanitize_html_with_references(const HtmlDocument& document);

}  // namespace larkpost::parse
