#pragma once
// The allow-list HTML sanitiser for mail bodies and signatures, with its fixed policy.
#include <string>
#include <string_view>

namespace larkpost::parse {

// The sanitised body fragment as serialised HTML; never fails.
std::string sanitize_html(std::string_view html);

// The value to write for an allowed attribute: only "style" is filtered, declaration by
// declaration; no attribute is removed here.
std::string filter_style_attribute(std::string_view element, std::string_view attribute, std::string_view value);

// Whether one inline-style declaration stays.
bool css_declaration_allowed(std::string_view declaration);

}  // namespace larkpost::parse
