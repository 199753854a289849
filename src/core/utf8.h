#pragma once
// UTF-8 decoding, encoding and repair shared by the JSON records, the search grammar and the mail
// parser.
#include <cstddef>
#include <string>
#include <string_view>

namespace larkpost {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one (overlong forms,
// surrogates and values past U+10FFFF are not); the decoded value goes to `code_point`.
size_t utf8_sequence_length(std::string_view text, size_t i, char32_t* code_point = nullptr);

// Where no well-formed sequence starts at `i`: the length of the maximal ill-formed subpart there
// (a lead byte with the continuation bytes that could still have completed it, or one stray byte),
// the unit that one U+FFFD replaces, as the Unicode Standard recommends. "E2 82 41" is one such
// subpart and "A".
size_t utf8_invalid_length(std::string_view text, size_t i);

// The length of the unit at `i`: a well-formed sequence or a maximal ill-formed subpart. Never 0
// inside the text.
size_t utf8_unit_length(std::string_view text, size_t i, char32_t* code_point = nullptr);

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, every maximal ill-formed subpart replaced by one U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// Appends `code_point` as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace larkpost
