#pragma once
// Text rules shared by blocked senders, rules and focus overrides: addresses and match texts are
// trimmed of Unicode white space and compared after full Unicode lower-casing.
#include <string>
#include <string_view>

namespace larkpost {

std::string trim_unicode(std::string_view text);
std::string lowercase_unicode(std::string_view text);
// The first run of text between Unicode white space; empty when there is none.
std::string first_word_unicode(std::string_view text);

}  // namespace larkpost
