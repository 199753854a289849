/*
 * Parses JSON text into a tree of JsonValue and words the faults found in it. Both entry points
 * run the same Parser: parse_json_text keeps the members in text order and puts line and column
 * into its errors, while parse_arguments leaves places out and sorts the members of every object
 * by key. Code that reads the tree afterwards looks members up with find, checks for duplicates
 * with repeats and reports its own faults through fault_at, which follows the mode the value was
 * parsed in.
 */
#include "ipc/json_value.h"

#include "core/utf8.h"

#include "ipc/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace larkpost::ipc {

namespace {

// Counts containers inside one another, the outermost as 1: 128 opening brackets in a row are
// taken and the 129th is refused. This also bounds the recursion of sort_members_by_key.
constexpr int kMaxDepth = 128;

// A recursive-descent parser good for one parse_document call, since the cursor i_ is never reset.
// A parse method that returns false has recorded its reason through fail, and its callers return
// at once, so the first fault is the one reported. The tree owns its strings, so the text need not
// outlive the parse.
class Parser {
 public:
  Parser(std::string_view text, bool positioned) : text_(text), positioned_(positioned) {}

  Result<JsonValue> parse_document() {
    JsonValue value;
    if (!parse_value(value, 0)) return failure();
    skip_space();
    // Only white space may follow the value. `01` also ends here, read as 0 with a 1 left over.
    if (i_ < text_.size()) {
      fail("trailing characters", i_);
      return failure();
    }
    return value;
  }

 private:
  Error failure() {
    if (!positioned_) return error(reason_);
    return error(reason_ + " at line " + std::to_string(fault_.line) + " column " + std::to_string(fault_.column));
  }

  // Records the fault at byte `at`; the end of the text counts as its last character.
  bool fail(std::string reason, size_t at) {
    reason_ = std::move(reason);
    fault_ = position_of(at);
    return false;
  }

  // Lines and columns count from 1, and columns count bytes, not characters. In `[1` the missing
  // bracket is reported at column 2, where the 1 stands; when the text ends right after a line
  // break the column is 0. `at` must lie on the current line, or the subtraction wraps around.
  Position position_of(size_t at) const {
    // Line breaks occur only between tokens, where skip_space counts them.
    return Position{line_, at - line_start_ + (at < text_.size() ? 1 : 0)};
  }

  void skip_space() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  // Needs a freshly built `out`: text, members and items are appended to, and `false` leaves
  // `boolean` as it was built. `depth` is the number of containers around this value.
  bool parse_value(JsonValue& out, int depth) {
    skip_space();
    if (i_ >= text_.size()) return fail("EOF while parsing a value", i_);
    out.positioned = positioned_;
    out.start = position_of(i_);
    const char c = text_[i_];
    bool ok;
    if (c == '{') ok = parse_object(out, depth + 1);
    else if (c == '[') ok = parse_array(out, depth + 1);
    else if (c == '"') out.kind = JsonValue::Kind::String, ok = parse_string(out.text);
    else if (c == '-' || (c >= '0' && c <= '9')) ok = parse_number(out);
    else if (literal("true")) out.kind = JsonValue::Kind::Boolean, out.boolean = true, ok = true;
    else if (literal("false")) out.kind = JsonValue::Kind::Boolean, ok = true;
    else if (literal("null")) out.kind = JsonValue::Kind::Null, ok = true;
    else ok = fail("expected value", i_);
    // i_ is one past the value here, so `end` is its last byte, inclusive; a one-digit number has
    // equal start and end.
    if (ok) out.end = position_of(i_ - 1);
    return ok;
  }

  // Compares a prefix only: `trueish` matches here, and the caller then fails on the `i`.
  bool literal(std::string_view word) {
    if (text_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool parse_object(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded", i_);
    out.kind = JsonValue::Kind::Object;
    ++i_;
    skip_space();
    if (i_ < text_.size() && text_[i_] == '}') return ++i_, true;
    for (;;) {
      skip_space();
      if (i_ >= text_.size()) return fail("EOF while parsing an object", i_);
      if (text_[i_] != '"') return fail("key must be a string", i_);
      JsonMember member;
      if (!parse_string(member.key)) return false;
      member.key_end = position_of(i_ - 1);
      skip_space();
      if (i_ >= text_.size()) return fail("EOF while parsing an object", i_);
      if (text_[i_] != ':') return fail("expected `:`", i_);
      ++i_;
      if (!parse_value(member.value, depth)) return false;
      out.members.push_back(std::move(member));
      skip_space();
      if (i_ >= text_.size()) return fail("EOF while parsing an object", i_);
      if (text_[i_] == '}') return ++i_, true;
      if (text_[i_] != ',') return fail("expected `,` or `}`", i_);
      ++i_;
      skip_space();
      // Without this look ahead, `{"a":1,}` would be reported as a key that is not a string.
      if (i_ < text_.size() && text_[i_] == '}') return fail("trailing comma", i_);
    }
  }

  bool parse_array(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded", i_);
    out.kind = JsonValue::Kind::Array;
    ++i_;
    skip_space();
    if (i_ < text_.size() && text_[i_] == ']') return ++i_, true;
    for (;;) {
      // The element is parsed in place. The reference holds because nested values grow the
      // element's own vectors, not this one.
      out.items.emplace_back();
      if (!parse_value(out.items.back(), depth)) return false;
      skip_space();
      if (i_ >= text_.size()) return fail("EOF while parsing a list", i_);
      if (text_[i_] == ']') return ++i_, true;
      if (text_[i_] != ',') return fail("expected `,` or `]`", i_);
      ++i_;
      skip_space();
      if (i_ < text_.size() && text_[i_] == ']') return fail("trailing comma", i_);
    }
  }

  bool parse_hex4(char32_t& out) {
    if (i_ + 4 > text_.size()) return fail("EOF while parsing a string", text_.size());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text_.data() + i_, text_.data() + i_ + 4, value, 16);
    // from_chars stops at the first byte that is no hex digit, so `12G4` gives no error code and
    // is caught only by comparing `end`.
    if (ec != std::errc() || end != text_.data() + i_ + 4) return fail("invalid escape", i_);
    i_ += 4;
    out = value;
    return true;
  }

  bool parse_string(std::string& out) {
    ++i_;  // opening quotation mark
    for (;;) {
      if (i_ >= text_.size()) return fail("EOF while parsing a string", i_);
      const auto c = static_cast<unsigned char>(text_[i_]);
      if (c == '"') return ++i_, true;
      // Refusing raw line breaks inside strings also keeps line_ right, as only skip_space counts
      // them.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c >= 0x80) {
        const size_t length = utf8_sequence_length(text_, i_);
        if (length == 0) return fail("invalid unicode code point", i_);
        out.append(text_, i_, length);
        i_ += length;
        continue;
      }
      ++i_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= text_.size()) return fail("EOF while parsing a string", i_);
      const char escape = text_[i_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t unit;
          if (!parse_hex4(unit)) return false;
          // Neither half of a surrogate pair may stand alone, so append_utf8 never receives one.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(i_, 2) != "\\u") return fail("unexpected end of hex escape", i_);
            i_ += 2;
            char32_t low;
            if (!parse_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", i_ - 1);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default: return fail("invalid escape", i_ - 1);
      }
    }
  }

  // Checks the JSON grammar first and converts afterwards, because from_chars alone would accept
  // forms JSON forbids, such as `1.`. The kind tells which of the three number fields holds the
  // result.
  bool parse_number(JsonValue& out) {
    const size_t begin = i_;
    const auto digit = [&] { return i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9'; };
    const bool negative = text_[i_] == '-';
    if (negative) ++i_;
    if (!digit()) return fail("invalid number", i_);
    if (text_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    bool integer = true;
    if (i_ < text_.size() && text_[i_] == '.') {
      integer = false;
      ++i_;
      if (!digit()) return fail("invalid number", i_);
      while (digit()) ++i_;
    }
    if (i_ < text_.size() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      integer = false;
      ++i_;
      if (i_ < text_.size() && (text_[i_] == '+' || text_[i_] == '-')) ++i_;
      if (!digit()) return fail("invalid number", i_);
      while (digit()) ++i_;
    }
    const char* first = text_.data() + begin;
    const char* last = text_.data() + i_;
    // The sign decides the kind, so -0 is Signed and 0 is Unsigned. 18446744073709551615 is the
    // largest Unsigned; one more overflows and falls through to Float, where low digits can be
    // lost.
    if (integer && negative) {
      auto [end, ec] = std::from_chars(first, last, out.signed_value);
      if (ec == std::errc() && end == last) return out.kind = JsonValue::Kind::Signed, true;
    } else if (integer) {
      auto [end, ec] = std::from_chars(first, last, out.unsigned_value);
      if (ec == std::errc() && end == last) return out.kind = JsonValue::Kind::Unsigned, true;
    }
    // A fraction, an exponent, or an integer beyond 64 bits is read as a floating-point number.
    auto [end, ec] = std::from_chars(first, last, out.float_value);
    // A number too large for the type, such as 1e99999, is refused rather than turned into
    // infinity.
    if (ec != std::errc() || end != last || !std::isfinite(out.float_value)) return fail("number out of range", i_ - 1);
    out.kind = JsonValue::Kind::Float;
    return true;
  }

  std::string_view text_;
  bool positioned_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  std::string reason_;
  Position fault_;
};

// Members end up in the byte order of their keys; a repeated key stays, so that whoever reads it
// can refuse it.
void sort_members_by_key(JsonValue& value) {
  for (auto& item : value.items) sort_members_by_key(item);
  if (value.kind != JsonValue::Kind::Object) return;
  for (auto& member : value.members) sort_members_by_key(member.value);
  // Stable, so repeated keys keep their text order and find returns the same member as before
  // sorting.
  std::stable_sort(value.members.begin(), value.members.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
}

}  // namespace

// Returns the first match, or nullptr when the key is absent. A key given as null yields a pointer
// to a Null value instead, so the two cases stay apart. The pointer leads into `members` and must
// not be used after that vector changes.
const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& member : members)
    if (member.key == key) return &member.value;
  return nullptr;
}

bool JsonValue::repeats(std::string_view key) const {
  return std::count_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.key == key; }) > 1;
}

Result<JsonValue> parse_json_text(std::string_view text) { return Parser(text, true).parse_document(); }

// The values still carry start and end, but with `positioned` false, so fault_at leaves them out.
Result<JsonValue> parse_arguments(std::string_view text) {
  LP_ASSIGN(JsonValue value, Parser(text, false).parse_document());
  sort_members_by_key(value);
  return value;
}

// Words a fault found after parsing the way Parser::failure does. `where` only tells whether to
// add a place; `at` is separate so that a caller can point at a value's start, its end or the end
// of a key.
Error fault_at(const JsonValue& where, const Position& at, std::string reason) {
  if (!where.positioned) return error(std::move(reason));
  return error(std::move(reason) + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column));
}

}  // namespace larkpost::ipc
