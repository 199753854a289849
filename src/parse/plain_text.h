#pragma once
// The plain-text twin of an HTML body that outgoing mail carries beside the HTML, and that
// signatures show in plain-text mail.
#include <string>
#include <string_view>

namespace larkpost::parse {

// Drops markup, comments and the content of head, style, script and template; br and </p> end a
// line; other white space runs become one space; character references are decoded.
std::string html_to_plain(std::string_view html);

}  // namespace larkpost::parse
