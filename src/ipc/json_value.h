#pragma once
// The JSON reader under every record reader. It keeps what the record readers need and a general
// parser throws away: object members in the order of the text (repeats included), whether a number
// was written as an integer, and where each value stands for error texts.
#include "core/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkpost::ipc {

// Line and column (both from 1) of one character of the text.
struct Position {
  size_t line = 0;
  size_t column = 0;
};

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Boolean, Signed, Unsigned, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t signed_value = 0;         // Kind::Signed: a negative integer
  uint64_t unsigned_value = 0;      // Kind::Unsigned: an integer of 0 or more
  double float_value = 0;           // Kind::Float: a fraction, an exponent or an integer too large
  std::string text;                 // Kind::String
  std::vector<JsonValue> items;     // Kind::Array
  std::vector<JsonMember> members;  // Kind::Object
  // Set only for values read from stored text, whose error texts name the place of the fault.
  bool positioned = false;
  Position start;  // first character
  Position end;    // last character

  bool is_null() const { return kind == Kind::Null; }
  // The first member with this key, or nullptr.
  const JsonValue* find(std::string_view key) const;
  // Whether more than one member has this key.
  bool repeats(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  Position key_end;
  JsonValue value;
};

// Parses stored text: members stay in text order with repeats, every value carries its position,
// and errors read "{reason} at line {} column {}". Nesting deeper than 128 levels fails.
Result<JsonValue> parse_json_text(std::string_view text);

// Parses a command's argument text as the page sent it: within every object members are ordered by
// the bytes of their keys, repeats kept side by side for the readers to refuse.
Result<JsonValue> parse_arguments(std::string_view text);

// The reason text with the value's place appended when the value came from stored text.
Error fault_at(const JsonValue& where, const Position& at, std::string reason);

}  // namespace larkpost::ipc
