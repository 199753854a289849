#pragma once
// UTF-8 decoding and encoding shared by the JSON records, the search grammar and the mail parser.
#include <cstddef>
#include <string>
#include <string_view>

namespace larkpost {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF are not); the decoded value goes to `code_point`.
size_t utf8_sequence_length(std::string_view text, size_t i, char32_t* code_point = nullptr);

// Appends `code_point` as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace larkpost
