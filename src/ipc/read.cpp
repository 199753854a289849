/*
 * Checks parsed JSON values against the C++ types a record wants and words the reason when they do
 * not fit. read_struct walks a record's fields and calls each one's read closure, which comes back
 * to a read_into overload for the member's type, so nested records take the same path. Scalar
 * overloads check the kind before they write, and the integer ones share one range check. The
 * first failure ends the read, and fields read before it keep their new values.
 */
#include "ipc/read.h"

#include "ipc/json_write.h"

#include <charconv>
#include <limits>

namespace larkpost::ipc {

namespace {

std::string float_text(double value) {
  char buffer[32];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  // The shortest form of a whole double has no fraction, so 7.0 comes out as "7" and gets ".0"
  // here; without it the reason would show the number like an integer.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Where a fault in this value is reported: a container at its opening bracket, anything else
// at its last character.
const Position& fault_position(const JsonValue& value) {
  const bool container = value.kind == JsonValue::Kind::Array || value.kind == JsonValue::Kind::Object;
  return container ? value.start : value.end;
}

std::string integer_text(const JsonValue& value) {
  return value.kind == JsonValue::Kind::Signed ? std::to_string(value.signed_value)
                                               : std::to_string(value.unsigned_value);
}

// Reads a JSON integer into the range [low, high]; `name` is the integer type's short name.
template <class T>
Status read_integer(const JsonValue& value, T& out, std::string_view name) {
  // A Float is refused even when it is whole, such as 7.0, and is reported as a wrong type.
  if (value.kind != JsonValue::Kind::Signed && value.kind != JsonValue::Kind::Unsigned)
    return invalid_type(value, name);
  constexpr auto low = std::numeric_limits<T>::min();
  constexpr auto high = std::numeric_limits<T>::max();
  if (value.kind == JsonValue::Kind::Signed) {
    // For an unsigned T this part is compiled out, so -1 falls through to invalid_value. A Signed
    // value is negative, so only the lower bound needs a check.
    if constexpr (low < 0) {
      if (value.signed_value >= static_cast<int64_t>(low)) {
        out = static_cast<T>(value.signed_value);
        return {};
      }
    }
    return invalid_value(value, name);
  }
  // Compared as uint64_t before the cast, which would wrap: 70000 for a uint16_t is over 65535 and
  // is refused instead of becoming 4464.
  if (value.unsigned_value > static_cast<uint64_t>(high)) return invalid_value(value, name);
  out = static_cast<T>(value.unsigned_value);
  return {};
}

}  // namespace

std::string describe(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Boolean: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Signed:
    case JsonValue::Kind::Unsigned: return "integer `" + integer_text(value) + "`";
    case JsonValue::Kind::Float: return "floating point `" + float_text(value.float_value) + "`";
    case JsonValue::Kind::String: return "string " + to_json(value.text);
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return "value";
}

Error invalid_type(const JsonValue& found, std::string_view expected) {
  return fault_at(found, fault_position(found),
                  "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error invalid_value(const JsonValue& found, std::string_view expected) {
  return fault_at(found, fault_position(found),
                  "invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Status read_into(const JsonValue& value, std::string& out) {
  if (value.kind != JsonValue::Kind::String) return invalid_type(value, "a string");
  out = value.text;
  return {};
}

Status read_into(const JsonValue& value, bool& out) {
  if (value.kind != JsonValue::Kind::Boolean) return invalid_type(value, "a boolean");
  out = value.boolean;
  return {};
}

Status read_into(const JsonValue& value, int64_t& out) { return read_integer(value, out, "i64"); }
Status read_into(const JsonValue& value, uint64_t& out) { return read_integer(value, out, "u64"); }
Status read_into(const JsonValue& value, uint32_t& out) { return read_integer(value, out, "u32"); }
Status read_into(const JsonValue& value, uint16_t& out) { return read_integer(value, out, "u16"); }

Status read_struct(const JsonValue& value, std::string_view name, std::initializer_list<Field> fields) {
  const std::string expected = "struct " + std::string(name);
  const std::string length_text = expected + " with " + std::to_string(fields.size()) + " elements";

  if (value.kind == JsonValue::Kind::Array) {
    const auto& items = value.items;
    size_t index = 0;
    // Walks the declared fields, not the items, so a short array fails at the first absent field
    // that is not Defaulted; Defaulted ones keep the value the record already has.
    for (const auto& f : fields) {
      if (index < items.size()) {
        LP_TRY(f.read(items[index]));
      } else if (f.need != Need::Defaulted) {
        return fault_at(value, value.end,
                        "invalid length " + std::to_string(items.size()) + ", expected " + length_text);
      }
      ++index;
    }
    // Checked after the reads, so a fault inside a declared item is reported before the surplus
    // length.
    if (items.size() > fields.size())
      return fault_at(value, value.end,
                      "invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    return {};
  }
  if (value.kind != JsonValue::Kind::Object) return invalid_type(value, expected);

  std::vector<bool> seen(fields.size(), false);
  for (const auto& member : value.members) {
    size_t index = 0;
    for (const auto& f : fields) {
      if (f.key == member.key) break;
      ++index;
    }
    if (index == fields.size()) continue;  // not a field of this record
    // Tested before the read, so a repeated key cannot overwrite the value read first.
    if (seen[index]) return fault_at(value, member.key_end, "duplicate field `" + member.key + "`");
    seen[index] = true;
    LP_TRY(fields.begin()[index].read(member.value));
  }
  size_t index = 0;
  for (const auto& f : fields) {
    // The index must advance for every field, so the seen test with its increment stays left of
    // the &&. The first missing field in declared order is the one reported.
    if (!seen[index++] && f.need == Need::Required)
      return fault_at(value, value.end, "missing field `" + std::string(f.key) + "`");
  }
  return {};
}

}  // namespace larkpost::ipc
