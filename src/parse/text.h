#pragma once
// Small text helpers shared by the parsers: Unicode white space, UTF-8 walking and ASCII case.
#include "core/utf8.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace larkpost::parse {

// Written at the end of a body or source that is shown only in part, so the reader knows there is
// more.
inline constexpr std::string_view kCutNotice = "[The message is longer than this. Save it as a file to see all of it.]";

// The Unicode White_Space property (line breaks included).
bool is_unicode_space(char32_t c);

// Splits UTF-8 text into words at Unicode white space; invalid bytes count as ordinary characters.
std::vector<std::string_view> split_words(std::string_view text);

// Splits at every separator; n separators give n + 1 parts, empty ones included.
std::vector<std::string_view> split_on(std::string_view text, char separator);

// Number of Unicode scalar values in valid UTF-8 text.
size_t count_chars(std::string_view utf8);

// The longest start of UTF-8 text that is at most `max_bytes` long and ends between characters.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// The text whole when it is at most `max_bytes` long; otherwise its start and "…", together within
// `max_bytes`.
std::string shortened(std::string_view text, size_t max_bytes);

std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

// Text with ASCII white space removed from both ends.
std::string_view trim_ascii(std::string_view text);

}  // namespace larkpost::parse
